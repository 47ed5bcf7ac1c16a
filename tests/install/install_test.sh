#!/bin/sh
# `cmake --install --prefix P` keeps inside P and holds the programs, the udev rule, the protocol
# reference with README and the line schemas, and the manual pages; man finds nothing to warn about, and the installed --help
# names where the reference and the manual page were installed.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# DESTDIR catches anything written outside the prefix: it lands elsewhere under $work/root.
prefix=/opt/quorvel-install-test
DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install_test: $*" >&2; exit 1; }

outside=$(cd "$work/root" && find . ! -type d | grep -v "^.$prefix/" || true)
[ -z "$outside" ] || fail "written outside the prefix: $outside"

p="$work/root$prefix"
for file in bin/quorvel-bridge bin/quorvel-joycon-sim bin/quorvel-monitor \
            lib/udev/rules.d/70-quorvel-controllers.rules share/doc/quorvel-bridge/protocol.md \
            share/doc/quorvel-bridge/README.md share/quorvel-bridge/schema/command.schema.json \
            share/quorvel-bridge/schema/event.schema.json share/man/man1/quorvel-bridge.1 \
            share/man/man1/quorvel-joycon-sim.1 share/man/man1/quorvel-monitor.1; do
  [ -f "$p/$file" ] || fail "missing $prefix/$file"
done
for program in quorvel-bridge quorvel-joycon-sim quorvel-monitor; do
  [ -x "$p/bin/$program" ] || fail "$program not executable"
done

for page in "$p"/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns on $(basename "$page"): $warnings"
done

# The monitor starts the bridge installed beside it.
mv "$p/bin/quorvel-bridge" "$p/bin/quorvel-bridge.away"
status=0
why=$("$p/bin/quorvel-monitor" </dev/null 2>&1 >/dev/null) || status=$?
mv "$p/bin/quorvel-bridge.away" "$p/bin/quorvel-bridge"
[ "$status" -eq 1 ] && echo "$why" | grep -qF "$p/bin/quorvel-bridge" ||
  fail "the monitor does not look for the bridge beside it (status $status): $why"

help=$("$p/bin/quorvel-bridge" --help)
echo "$help" | grep -qF "$p/share/doc/quorvel-bridge/protocol.md" || fail "--help does not name the installed reference: $help"
echo "$help" | grep -qF "$p/share/man/man1/quorvel-bridge.1" || fail "--help does not name the installed manual page: $help"
echo "install_test: ok"
