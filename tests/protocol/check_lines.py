#!/usr/bin/env python3
"""Checks the line schemas against the real bridge and against tables of right and wrong lines.

    check_lines.py SCHEMA_DIR RECORD_DIR

RECORD_DIR holds the sessions the integration tests recorded: every line of a *.out file (what a
real bridge wrote) must be a valid event, every line of a *.in file (what the suite wrote to it)
a valid command; *.in-offprotocol files are the commands of tests that break the protocol on
purpose and are not checked. Python 3 with python3-jsonschema (4.10 or newer)."""
import collections
import glob
import json
import os
import sys

import jsonschema

# Lines a parent may see that a plain session seldom shows: strict mode, rarer failures, IPv6.
RIGHT_EVENTS = [
    {"t": "warning", "cmd": "rumble", "msg": "unknown key \"ampl\""},
    {"t": "log", "msg": "原深感：端口 47650 开不了（Address already in use），换随机端口",
     "code": "udp_port_taken"},
    {"t": "error", "id": 3, "msg": "未知命令 PING", "code": "unknown_command"},
    {"t": "asr", "state": "error", "error": "audio_engine: No such file or directory",
     "target": "chat"},
    {"t": "asr", "state": "error", "error": "mic_denied", "target": "chat"},
    {"t": "asr", "state": "partial", "text": "hello", "target": "chat"},
    {"t": "td_listen", "ok": False, "error": "开监听失败：Too many open files",
     "code": "listener_unavailable"},
    {"t": "td_service", "name": "Desk #2"},
    {"t": "td_pkt", "ep": "[fe80::1%eth0]:50111", "d": ""},
    {"t": "joy", "side": "P", "id": "1a2b", "b": 16777215, "lx": -1, "ly": 1.0, "rx": 0.707,
     "ry": -0.707, "bat": 7, "chg": True},
]

LISTED_DISPLAY = {"display": 65, "name": "DP-1", "main": True, "x": -1920, "y": 0, "w": 527.0,
                  "h": 296.0, "ptw": 1920.0, "pth": 1080.0, "builtin": False}
RIGHT_EVENTS.append({"t": "display_list", "id": 2, "displays": [LISTED_DISPLAY]})

# Each wrong in one way only.
WRONG_EVENTS = [
    ({}, "no t"),
    ({"t": "hello"}, "unknown t"),
    ({"t": "pong", "id": 1, "extra": 2}, "a key too many"),
    ({"t": "pong", "id": "1"}, "id as a string"),
    ({"t": "ready", "version": 0.1, "pid": 5}, "version as a number"),
    ({"t": "ready", "version": "9.8.7"}, "no pid"),  # any version
    ({"t": "log", "msg": "x", "code": "Port-Taken"}, "code not lower-case words"),
    ({"t": "warning", "msg": "x"}, "warning without cmd"),
    ({"t": "error", "id": 1, "msg": "unknown command"}, "error text without its prefix"),
    ({"t": "joy_conn", "side": "R", "id": "SIM-R", "name": "Joy-Con (R)", "connected": "yes"},
     "connected as a string"),
    ({"t": "joy_conn", "side": "R", "id": "SIM-R", "connected": True}, "no name"),
    ({"t": "joy", "side": "R", "id": "a", "b": 8, "lx": 0, "ly": 0, "rx": 0, "ry": 0, "bat": 4},
     "no chg"),
    ({"t": "joy", "side": "X", "id": "a", "b": 8, "lx": 0, "ly": 0, "rx": 0, "ry": 0, "bat": 4,
      "chg": False}, "side X"),
    ({"t": "joy", "side": "R", "id": "a", "b": 16777216, "lx": 0, "ly": 0, "rx": 0, "ry": 0,
      "bat": 4, "chg": False}, "b beyond 24 bits"),
    ({"t": "joy", "side": "R", "id": "a", "b": 8, "lx": 0, "ly": 0, "rx": 1.5, "ry": 0,
      "bat": 4, "chg": False}, "stick beyond 1"),
    ({"t": "joy", "side": "R", "id": "a", "b": 8, "lx": 0, "ly": 0, "rx": 0, "ry": 0,
      "bat": 8, "chg": False}, "bat beyond 7"),
    ({"t": "joy", "side": "R", "id": "a", "b": 8.5, "lx": 0, "ly": 0, "rx": 0, "ry": 0,
      "bat": 4, "chg": False}, "b not whole"),
    ({"t": "joy_motion", "side": "L", "id": "a", "resting": 1}, "resting as a number"),
    ({"t": "joy_gyro", "side": "L", "id": "a", "yaw": 0.1, "pitch": 0, "roll": 0}, "roll"),
    ({"t": "asr", "state": "listening", "target": "chat"}, "listening without onDevice"),
    ({"t": "asr", "state": "listening", "onDevice": True, "text": "", "target": "chat"},
     "listening with text"),
    ({"t": "asr", "state": "final", "target": "chat"}, "final without text"),
    ({"t": "asr", "state": "error", "error": "oops", "target": "chat"}, "unknown speech error"),
    ({"t": "asr", "state": "partial", "text": "hi"}, "no target"),
    ({"t": "asr", "state": "done", "text": "hi", "target": "chat"}, "unknown state"),
    ({"t": "td_listen", "ok": True, "name": "Desk"}, "listening without port"),
    ({"t": "td_listen", "ok": True, "port": 0, "name": "Desk"}, "port 0 bound"),
    ({"t": "td_listen", "ok": False, "port": 47650}, "failure with a port"),
    ({"t": "td_listen", "ok": False, "stopped": False}, "stopped false"),
    ({"t": "td_pkt", "ep": "127.0.0.1:5000", "d": {"x": 1}}, "d not a string"),
    ({"t": "td_pkt", "ep": "phone", "d": "x"}, "ep not an endpoint"),
    ({"t": "display_mm", "id": 1, "display": 65, "w": 600.0, "h": 340.0, "ptw": 1920.0,
      "pth": 1080.0}, "no builtin"),
    ({"t": "display_mm", "id": 1, "display": -1, "w": 0, "h": 0, "ptw": 0, "pth": 0,
      "builtin": False}, "display below 0"),
    ({"t": "display_list", "id": 1}, "no displays"),
    ({"t": "display_list", "id": 1, "displays": [dict(LISTED_DISPLAY, display=0)]},
     "a listed display 0, which stands for the main one"),
    ({"t": "display_list", "id": 1, "displays": [{k: v for k, v in LISTED_DISPLAY.items()
                                                  if k != "name"}]}, "a display without name"),
    ({"t": "display_list", "id": 1, "displays": [dict(LISTED_DISPLAY, ppi=96)]},
     "a display with a key too many"),
]

RIGHT_COMMANDS = [
    {"cmd": "ping", "id": 7},
    {"cmd": "quit"},
    {"cmd": "rumble", "side": "R", "amp": 0.6, "ms": 70.0, "low": 160, "high": 320},
    {"cmd": "rumble_seq", "seq": [[200, 160, 320, 0.8, 80, 160, 0], [30, 160, 320, 0]],
     "prio": 5, "force": True},
    {"cmd": "lights", "side": "L", "mask": 255},
    {"cmd": "home_led", "mode": "breathe"},
    {"cmd": "joy_find", "seconds": 3},
    {"cmd": "imu_stream", "side": "", "on": True},
    {"cmd": "asr_start", "lang": "en-US", "target": "chat"},
    {"cmd": "td_start", "port": 0, "name": "Desk"},
    {"cmd": "td_send", "ep": "192.0.2.7:50111", "d": "text"},
    {"cmd": "display_mm", "id": 4, "display": 4294967295},
    {"cmd": "display_list", "id": 5},
]

# The strict mode's own examples among them: each one a likely mistake of a parent.
WRONG_COMMANDS = [
    ({}, "no cmd"),
    ({"cmd": 5}, "cmd a number"),
    ({"cmd": "PING", "id": 3}, "unknown command"),
    ({"cmd": "ping", "id": "7"}, "id as a string"),
    ({"cmd": "ping", "id": 7.5}, "id not whole"),
    ({"cmd": "quit", "now": True}, "a key quit does not have"),
    ({"cmd": "rumble", "amp": "0.6"}, "amp as a string"),
    ({"cmd": "rumble", "ampl": 0.6}, "misspelt key"),
    ({"cmd": "rumble", "ms": 70.5}, "ms not whole"),
    ({"cmd": "rumble", "amp": 1.5}, "amp beyond 1"),
    ({"cmd": "rumble", "side": "r"}, "side in lower case"),
    ({"cmd": "rumble", "side": "left"}, "side spelt out"),
    ({"cmd": "rumble_seq", "seq": [[200, 160, 320]]}, "segment of three numbers"),
    ({"cmd": "rumble_seq", "seq": [[200, 160, 320, "x"]]}, "segment with a string"),
    ({"cmd": "rumble_seq", "seq": [200, 160, 320, 0.5]}, "segment not in a list"),
    ({"cmd": "rumble_seq", "seq": [[30, 160, 320, 0]], "force": 1}, "force as a number"),
    ({"cmd": "lights", "mask": 300}, "mask beyond 255"),
    ({"cmd": "lights", "mask": -1}, "mask below 0"),
    ({"cmd": "home_led", "mode": "Breathe"}, "mode in capitals"),
    ({"cmd": "imu_stream", "on": 1}, "on as a number"),
    ({"cmd": "asr_start", "lang": 5}, "lang as a number"),
    ({"cmd": "td_start", "port": "80x"}, "port as a string"),
    ({"cmd": "td_start", "port": 70000}, "port beyond 65535"),
    ({"cmd": "td_send", "ep": "192.0.2.7:50111"}, "td_send without d"),
    ({"cmd": "td_send", "ep": "192.0.2.7:50111", "d": {"x": 1}}, "d not a string"),
    ({"cmd": "display_mm", "display": -1}, "display below 0"),
    ({"cmd": "display_list", "display": 1}, "display_list takes no display"),
]


# The unknown command the sessions send on purpose to show the "error" answer.
SHOWN_UNKNOWN_COMMANDS = {"PING"}


class LineSchema:
    """One schema, with a validator per row for speed: a line of a known name is checked against
    its row alone, which is what the whole schema's if/then does for it."""

    def __init__(self, schema_dir, name, discriminator):
        with open(os.path.join(schema_dir, name), encoding="utf-8") as file:
            self.schema = json.load(file)
        jsonschema.Draft202012Validator.check_schema(self.schema)
        self.whole = jsonschema.Draft202012Validator(self.schema)
        resolver = jsonschema.RefResolver.from_schema(self.schema)
        self.resolver = resolver
        self.discriminator = discriminator
        self.rows = {
            row: jsonschema.Draft202012Validator(
                {"$ref": f"{self.schema['$id']}#/$defs/{row}"}, resolver=resolver)
            for row in self.schema["properties"][discriminator]["enum"]}

    def for_line(self, value):
        if isinstance(value, dict):
            return self.rows.get(value.get(self.discriminator), self.whole)
        return self.whole


def validator(schema_dir, name):
    discriminator = "t" if name.startswith("event") else "cmd"
    return LineSchema(schema_dir, name, discriminator)


def first_error(schema, value, whole=False):
    check = schema.whole if whole else schema.for_line(value)
    if check.is_valid(value):
        return None
    error = jsonschema.exceptions.best_match(check.iter_errors(value))
    return None if error is None else error.message


def check_tables(events, commands, problems):
    for table, check in ((RIGHT_EVENTS, events), (RIGHT_COMMANDS, commands)):
        for value in table:
            if (why := first_error(check, value, whole=True)) is not None:
                problems.append(f"rejected {json.dumps(value, ensure_ascii=False)}: {why}")
    for table, check in ((WRONG_EVENTS, events), (WRONG_COMMANDS, commands)):
        for value, mistake in table:
            if first_error(check, value, whole=True) is None:
                problems.append(f"accepted {json.dumps(value, ensure_ascii=False)} ({mistake})")


def check_defaults(commands, problems):
    """Every default a command's key declares is a valid value of that key."""
    for name, row in commands.schema["$defs"].items():
        if name not in commands.rows:
            continue
        for key, prop in row.get("properties", {}).items():
            if "default" in prop:
                check = jsonschema.Draft202012Validator(
                    {"$ref": f"{commands.schema['$id']}#/$defs/{name}/properties/{key}"},
                    resolver=commands.resolver)
                if not check.is_valid(prop["default"]):
                    why = jsonschema.exceptions.best_match(check.iter_errors(prop["default"]))
                    problems.append(f"default of {name}.{key}: {why.message}")


def check_recorded(record_dir, events, commands, problems):
    seen = collections.Counter()
    sessions = collections.Counter()
    for path in sorted(glob.glob(os.path.join(record_dir, "*"))):
        kind = path.rsplit(".", 1)[-1]
        sessions[kind] += 1
        if kind not in ("in", "out"):
            continue
        with open(path, "rb") as file:
            lines = file.read().split(b"\n")
        for number, raw in enumerate(lines, 1):
            text = raw.rstrip(b"\r").decode("utf-8", "replace")
            if not text.strip():
                continue
            where = f"{os.path.basename(path)}:{number}"
            try:
                value = json.loads(text)
            except (ValueError, RecursionError):
                problems.append(f"{where}: not JSON: {text[:200]}")
                continue
            key = "t" if kind == "out" else "cmd"
            name = str(value.get(key)) if isinstance(value, dict) else "(not an object)"
            seen[(kind, name)] += 1
            if kind == "in" and name in SHOWN_UNKNOWN_COMMANDS:
                continue
            check = events if kind == "out" else commands
            if (why := first_error(check, value)) is not None:
                problems.append(f"{where}: {why}: {text[:200]}")
    return seen, sessions


def main():
    schema_dir, record_dir = sys.argv[1:3]
    events = validator(schema_dir, "event.schema.json")
    commands = validator(schema_dir, "command.schema.json")
    problems = []
    check_tables(events, commands, problems)
    check_defaults(commands, problems)
    seen, sessions = check_recorded(record_dir, events, commands, problems)
    if sessions["out"] == 0:
        problems.append(f"no session recorded in {record_dir}: run the integration tests with it")
    for problem in problems:
        print("schema:", problem)
    for direction in ("out", "in"):
        names = sorted((name, count) for (kind, name), count in seen.items() if kind == direction)
        print(f"{direction}:", ", ".join(f"{ascii(name)} {count}" for name, count in names))
    print(f"sessions: {sessions['out']} recorded, {sessions['in-offprotocol']} with commands off "
          f"the protocol on purpose; {len(WRONG_EVENTS) + len(WRONG_COMMANDS)} wrong lines")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
