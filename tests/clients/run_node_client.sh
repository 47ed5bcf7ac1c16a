#!/bin/sh
# The Node client's suite in a copy of its package under WORK_DIR (the source tree gets no
# node_modules): npm ci from the committed lock, tsc, the packed file list, then node's own test
# runner.
#
#   run_node_client.sh PACKAGE_DIR WORK_DIR
set -eu
package=$1
work=$2
mkdir -p "$work"
for item in package.json package-lock.json tsconfig.json README.md src test; do
  rm -rf "${work:?}/$item"
  cp -R "$package/$item" "$work/$item"
done
cd "$work"
rm -rf dist
npm ci --no-audit --no-fund --loglevel=error
npx tsc -p tsconfig.json
# The tarball holds the compiled JavaScript and its declarations.
packed=$(npm pack --dry-run --json --loglevel=error)
for file in dist/src/index.js dist/src/index.d.ts dist/src/bridge.d.ts dist/src/events.d.ts; do
  echo "$packed" | grep -q "\"path\": \"$file\"" || { echo "npm pack lacks $file" >&2; exit 1; }
done
node --test dist/test/*.test.js
