#!/usr/bin/env python3
"""One table through both judges of a command: the real bridge in strict mode and the command
schema.

    check_strict_cases.py BRIDGE SIMULATOR SCHEMA_DIR CASES_JSON

Every "wrong" line gets exactly one "warning" from the bridge (started with --strict, a
simulated right Joy-Con connected and in the hand), holding the case's text, and is rejected by
the schema; every "right" line gets no warning and passes the schema. Debian's Python 3 with
python3-jsonschema."""
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from line_reader import LineReader  # noqa: E402

SCALE = float(os.environ.get("QUORVEL_TEST_TIME_SCALE", "1"))
LINE_TIMEOUT = 10 * SCALE


class StrictBridge:
    def __init__(self, bridge_path, sim_path, workdir):
        vhid = os.path.join(workdir, "vhid.sock")
        env = dict(os.environ, QUORVEL_BRIDGE_VHID=vhid,
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(workdir, "no-bus"))
        env.pop("QUORVEL_BRIDGE_NO_JOY", None)
        self.process = subprocess.Popen([bridge_path, "--strict"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env)
        self.out = LineReader(self.process.stdout)
        self.wait_for(lambda e: e.get("t") == "ready")
        self.sim = subprocess.Popen([sim_path, "--socket", vhid, "--side", "R", "--serial", "SIM-R"],
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        # Turning, so it never rests and a rumble is never refused for that.
        self.sim.stdin.write(b"rotate z 30\n")
        self.sim.stdin.flush()
        self.wait_for(lambda e: e.get("t") == "joy")
        self.pings = 1000

    def wait_for(self, accept):
        line = self.out.wait_for(lambda text: accept(json.loads(text)), LINE_TIMEOUT)
        if line is None:
            raise RuntimeError("the bridge did not answer in time")
        return json.loads(line)

    def warnings_of(self, command):
        """The warnings written between the command and the pong of the ping after it."""
        self.pings += 1
        text = json.dumps(command) + "\n" + json.dumps({"cmd": "ping", "id": self.pings}) + "\n"
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()
        warnings = []
        while True:
            event = self.wait_for(lambda e: e.get("t") in ("warning", "pong"))
            if event["t"] == "pong" and event["id"] == self.pings:
                return warnings
            if event["t"] == "warning":
                warnings.append(event)

    def close(self):
        self.process.stdin.write(b'{"cmd":"quit"}\n')
        self.process.stdin.flush()
        status = self.process.wait(timeout=LINE_TIMEOUT)
        self.sim.kill()
        self.sim.wait()
        return status


def main():
    bridge_path, sim_path, schema_dir, cases_path = sys.argv[1:5]
    with open(os.path.join(schema_dir, "command.schema.json"), encoding="utf-8") as file:
        schema = json.load(file)
    validator = jsonschema.Draft202012Validator(schema)
    with open(cases_path, encoding="utf-8") as file:
        cases = json.load(file)
    problems = []
    bridge = StrictBridge(bridge_path, sim_path, tempfile.mkdtemp(prefix="quorvel-strict-"))
    try:
        # The right ones first: a wrong one may leave a long rumble or locate playing.
        for line in cases["right"]:
            shown = json.dumps(line, ensure_ascii=False)
            if warnings := bridge.warnings_of(line):
                problems.append(f"bridge: warned of the right {shown}: {warnings}")
            if not validator.is_valid(line):
                why = jsonschema.exceptions.best_match(validator.iter_errors(line)).message
                problems.append(f"schema: rejected the right {shown}: {why}")
        for case in cases["wrong"]:
            line, text = case["line"], case["warns"]
            shown = json.dumps(line, ensure_ascii=False)
            warnings = bridge.warnings_of(line)
            name = line.get("cmd") if isinstance(line.get("cmd"), str) else ""
            if len(warnings) != 1 or warnings[0]["cmd"] != name or text not in warnings[0]["msg"]:
                problems.append(f"bridge: {shown} warned {warnings}, not one with: {text}")
            if validator.is_valid(line):
                problems.append(f"schema: accepted {shown}")
    finally:
        status = bridge.close()
    if status != 0:
        problems.append(f"bridge exited with status {status}")
    for problem in problems:
        print(problem)
    print(f"{len(cases['wrong'])} wrong and {len(cases['right'])} right commands, "
          f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
