#!/bin/sh
# The Node client's suite in a copy of its package under WORK_DIR (the source tree gets no
# node_modules): npm ci from the committed lock (its "prepare" compiles), then a tarball packed
# from a clean copy, installed into a CommonJS project that runs the README's example, then
# node's own test runner.
#
#   run_node_client.sh PACKAGE_DIR WORK_DIR
set -eu
package=$1
work=$2
mkdir -p "$work"
copy_package() {
  for item in package.json package-lock.json tsconfig.json README.md src test; do
    rm -rf "${1:?}/$item"
    cp -R "$package/$item" "$1/$item"
  done
}
copy_package "$work"
cd "$work"
rm -rf dist
npm ci --no-audit --no-fund --loglevel=error

# Packing a copy that has never been built must compile it first.
clean="$work/clean"
rm -rf "$clean" "$work/consumer"
mkdir -p "$clean" "$work/consumer"
copy_package "$clean"
ln -s "$work/node_modules" "$clean/node_modules"
tarball=$(cd "$clean" && npm pack --loglevel=error --pack-destination "$work" | tail -n 1)
packed=$(tar -tzf "$work/$tarball")
for file in dist/src/index.js dist/src/index.d.ts dist/src/bridge.d.ts dist/src/events.d.ts; do
  echo "$packed" | grep -qx "package/$file" || { echo "npm pack lacks $file" >&2; exit 1; }
done
echo "$packed" | grep -q "package/dist/test/" && { echo "npm pack holds the tests" >&2; exit 1; }

# The README's example, as it stands, in a CommonJS project that installed the tarball.
cd "$work/consumer"
printf '{"name":"consumer","private":true,"type":"commonjs"}\n' > package.json
npm install --offline --no-audit --no-fund --loglevel=error "$work/$tarball"
sed -n '/^```js$/,/^```$/p' "$package/README.md" | sed '1d;$d' > example.js
cd "$work"
QUORVEL_README_EXAMPLE="$work/consumer/example.js" node --test dist/test/*.test.js
