#!/usr/bin/env python3
"""Replays the example session of docs/protocol.md against the real bridge.

    replay_session.py BRIDGE SIMULATOR PROTOCOL_MD VERSION

The session is the ```session block: "> line" is written to the bridge, "< line" must be the
bridge's next line (as JSON, keys in any order; "joy_gyro" lines of a running stream may come
before it), "~ sim NAME start ARGS", "~ sim NAME COMMAND", "~ phone send TEXT" and
"~ phone receives TEXT" drive a simulated controller and a UDP peer on loopback. <name> stands
for any value: its first appearance in a bridge line takes the value, later ones must match it
and parent lines get it filled in; <version> is VERSION from the start. After the last line the bridge must exit with status 0."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from line_reader import LineReader  # noqa: E402
from session_recorder import SessionRecorder  # noqa: E402

SCALE = float(os.environ.get("QUORVEL_TEST_TIME_SCALE", "1"))
LINE_TIMEOUT = 5 * SCALE
PLACEHOLDER = re.compile(r"<(\w+)>")
MARK = "\u0001"  # a placeholder inside the parsed expectation


def session_lines(markdown):
    block = re.search(r"^```session\n(.*?)^```", markdown, re.S | re.M)
    if not block:
        sys.exit("replay: no ```session block")
    return [line for line in block.group(1).splitlines() if line.strip()]


def expectation(text):
    return json.loads(PLACEHOLDER.sub(lambda m: json.dumps(MARK + m.group(1)), text))


def matches(expected, actual, values):
    if isinstance(expected, str) and expected.startswith(MARK):
        name = expected[1:]
        if name in values:
            return values[name] == actual
        values[name] = actual
        return True
    if isinstance(expected, dict):
        return (isinstance(actual, dict) and expected.keys() == actual.keys() and
                all(matches(expected[k], actual[k], values) for k in expected))
    if isinstance(expected, list):
        return (isinstance(actual, list) and len(expected) == len(actual) and
                all(matches(e, a, values) for e, a in zip(expected, actual)))
    if isinstance(expected, bool) or isinstance(actual, bool):
        return expected is actual
    return expected == actual


def fill(text, values):
    return PLACEHOLDER.sub(lambda m: json.dumps(values[m.group(1)]), text)


def main():
    bridge_path, sim_path, doc, version = sys.argv[1:5]
    lines = session_lines(open(doc, encoding="utf-8").read())
    workdir = tempfile.mkdtemp(prefix="quorvel-session-")
    vhid = os.path.join(workdir, "vhid.sock")
    # No Avahi for the bridge, so the service notice is always the same kind of line.
    env = dict(os.environ, QUORVEL_BRIDGE_VHID=vhid,
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(workdir, "no-bus"))
    env.pop("QUORVEL_BRIDGE_NO_JOY", None)
    bridge = subprocess.Popen([bridge_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=env)
    out = LineReader(bridge.stdout)
    recorder = SessionRecorder("protocol_example_session", bridge.pid)
    sims = {}
    phone = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    phone.bind(("127.0.0.1", 0))
    values = {"version": version}

    def fail(why):
        bridge.kill()
        for sim in sims.values():
            sim.kill()
        sys.exit(f"replay: {why}")

    try:
        for number, line in enumerate(lines, 1):
            kind, _, text = line.partition(" ")
            if kind == ">":
                recorder.record("in", fill(text, values))
                bridge.stdin.write((fill(text, values) + "\n").encode())
                bridge.stdin.flush()
            elif kind == "<":
                expected = expectation(text)
                while True:
                    got = out.read(LINE_TIMEOUT)
                    if got is None:
                        fail(f"line {number}: waited for {text}, got nothing")
                    recorder.record("out", got)
                    event = json.loads(got)
                    trial = dict(values)
                    if matches(expected, event, trial):
                        values = trial
                        break
                    if event.get("t") != "joy_gyro":
                        fail(f"line {number}: expected {text}\n  the bridge wrote {got}")
            elif kind == "~":
                words = text.split(" ", 2)
                if words[0] == "sim" and words[2].startswith("start"):
                    args = words[2].split()[1:]
                    sims[words[1]] = subprocess.Popen(
                        [sim_path, "--socket", vhid] + args, stdin=subprocess.PIPE,
                        stdout=subprocess.DEVNULL, env=env)
                elif words[0] == "sim":
                    sims[words[1]].stdin.write((words[2] + "\n").encode())
                    sims[words[1]].stdin.flush()
                elif words[:2] == ["phone", "send"]:
                    phone.sendto(words[2].encode(), ("127.0.0.1", values["port"]))
                elif words[:2] == ["phone", "receives"]:
                    phone.settimeout(LINE_TIMEOUT)
                    data, _ = phone.recvfrom(65536)
                    if data.decode() != words[2]:
                        fail(f"line {number}: the phone got {data!r}")
                else:
                    fail(f"line {number}: unknown action {text}")
            else:
                fail(f"line {number}: neither >, < nor ~: {line}")
        bridge.stdin.close()
        status = bridge.wait(timeout=LINE_TIMEOUT)
        rest = out.read(0)
        if status != 0 or rest:
            fail(f"after the session: status {status}, more output {rest!r}")
        for name, sim in sims.items():
            if sim.wait(timeout=LINE_TIMEOUT) != 0:
                fail(f"simulator {name} exited with status {sim.returncode}")
    except (OSError, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
        fail(str(error))
    print(f"replay: {len(lines)} lines of the session as documented")


if __name__ == "__main__":
    main()
