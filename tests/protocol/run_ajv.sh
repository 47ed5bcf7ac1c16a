#!/bin/sh
# The schemas under ajv's strict mode, ajv installed from the committed lock into a copy under
# WORK_DIR (the source tree gets no node_modules). Without npm the check is skipped (status 77).
#
#   run_ajv.sh PACKAGE_DIR WORK_DIR SCHEMA_DIR CASES_JSON
set -eu
package=$1
work=$2
if ! command -v npm >/dev/null 2>&1; then
  echo "ajv schema check skipped: npm is not installed (Node.js 18 or newer with npm runs it)"
  exit 77
fi
mkdir -p "$work"
for item in package.json package-lock.json check_schemas.js; do
  cp "$package/$item" "$work/$item"
done
cd "$work"
npm ci --no-audit --no-fund --loglevel=error
node check_schemas.js "$3" "$4"
