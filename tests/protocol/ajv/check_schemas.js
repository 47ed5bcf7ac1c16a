// The line schemas under ajv (JSON Schema 2020-12) in strict mode: both must compile with no
// strict-mode complaint, and the command schema must judge the strict-mode cases as Python's
// jsonschema does.
//
//   node check_schemas.js SCHEMA_DIR CASES_JSON
"use strict";
const fs = require("fs");
const path = require("path");
const Ajv2020 = require("ajv/dist/2020").default;

const [schemaDir, casesPath] = process.argv.slice(2);
const read = (file) => JSON.parse(fs.readFileSync(file, "utf8"));
const problems = [];
const compiled = {};
for (const name of ["command.schema.json", "event.schema.json"]) {
  // strict: true turns every strict-mode warning (a tuple without its length, a keyword of the
  // wrong type, an unknown format) into a failure to compile.
  const ajv = new Ajv2020({ strict: true, allErrors: true });
  try {
    compiled[name] = ajv.compile(read(path.join(schemaDir, name)));
  } catch (error) {
    problems.push(`${name} does not compile in strict mode: ${error.message}`);
  }
}
const command = compiled["command.schema.json"];
const cases = read(casesPath);
if (command) {
  for (const { line } of cases.wrong) {
    if (command(line)) problems.push(`accepted ${JSON.stringify(line)}`);
  }
  for (const line of cases.right) {
    if (!command(line)) {
      problems.push(`rejected the right ${JSON.stringify(line)}: ${JSON.stringify(command.errors)}`);
    }
  }
}
for (const problem of problems) console.log(problem);
console.log(`ajv ${require("ajv/package.json").version}, strict mode: ${Object.keys(compiled).length} ` +
            `schemas compiled, ${cases.wrong.length} wrong and ${cases.right.length} right commands, ` +
            `${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
