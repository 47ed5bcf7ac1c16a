// The client against the line schemas of docs/schema: the keys and defaults of every command,
// the keys of every event.
import * as assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { COMMAND_ARGS, EVENT_FIELDS, EVENT_KEYS, buttonNames } from "../src";
import { SCHEMA_DIR } from "./rig";

type Schema = { $defs: Record<string, any>; properties: Record<string, any> };
const load = (name: string): Schema => JSON.parse(readFileSync(join(SCHEMA_DIR, name), "utf8"));

function rows(schema: Schema, discriminator: string): Map<string, any> {
  const found = new Map<string, any>();
  for (const row of Object.values(schema.$defs)) {
    const name = row.properties?.[discriminator]?.const;
    if (typeof name === "string") found.set(name, row);
  }
  return found;
}

function resolved(schema: Schema, property: any): any {
  if (!property.$ref) return property;
  return { ...schema.$defs[property.$ref.split("/").pop()], ...property };
}

test("every command has the schema's keys and defaults", () => {
  const schema = load("command.schema.json");
  const commands = rows(schema, "cmd");
  assert.deepEqual([...commands.keys()].sort(), Object.keys(COMMAND_ARGS).sort());
  for (const [name, row] of commands) {
    const args: Record<string, unknown> = COMMAND_ARGS[name as keyof typeof COMMAND_ARGS];
    const keys = Object.keys(row.properties).filter((key) => key !== "cmd" &&
      (key !== "id" || ["ping", "display_mm", "display_list"].includes(name)));
    assert.deepEqual(Object.keys(args).sort(), keys.sort(), name);
    for (const key of keys) {
      const declared = resolved(schema, row.properties[key]).default;
      assert.deepEqual(args[key], declared === undefined ? null : declared, `${name}.${key}`);
    }
  }
});

test("every event has exactly the schema's keys", () => {
  const schema = load("event.schema.json");
  const events = rows(schema, "t");
  assert.deepEqual([...events.keys()].sort(), Object.keys(EVENT_KEYS).sort());
  for (const [name, row] of events) {
    const keys = new Set(Object.keys(row.properties));
    for (const variant of row.oneOf ?? []) for (const key of Object.keys(variant.properties)) keys.add(key);
    assert.deepEqual([...EVENT_KEYS[name as keyof typeof EVENT_KEYS]].sort(), [...keys].sort(), name);
    // Each key's kind, and whether it may be absent, as the schema says.
    const fields: Record<string, string> = EVENT_FIELDS[name as keyof typeof EVENT_FIELDS];
    for (const [key, declared] of Object.entries(fields)) {
      const optional = !(row.required ?? []).includes(key);
      assert.equal(declared, schemaKind(schema, row, key) + (optional ? "?" : ""), `${name}.${key}`);
    }
  }
});

/** A key's JSON type in a row or its variants (an enum or const: its values'). */
function schemaKind(schema: Schema, row: any, key: string): string {
  for (const properties of [row.properties, ...(row.oneOf ?? []).map((variant: any) => variant.properties)]) {
    const found = properties[key];
    if (typeof found !== "object") continue;
    const prop = resolved(schema, found.anyOf ? found.anyOf.at(-1) : found);
    if (prop.type) return prop.type;
    return typeof (prop.enum ?? [prop.const])[0];
  }
  throw new Error(`no ${key}`);
}

test("buttons by name", () => {
  const cases: Array<[number, string[]]> = [
    [0, []], [136, ["A", "ZR"]], [0x1000, ["Home"]], [0x300000, ["SR", "SL"]], [0x30, ["SR", "SL"]],
  ];
  for (const [bits, names] of cases) assert.deepEqual(buttonNames(bits), names, String(bits));
});
