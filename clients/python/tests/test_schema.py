"""The client against the line schemas of docs/schema: a method for every command with the keys
and defaults the schema gives, a dataclass for every event with exactly its keys."""
import dataclasses
import inspect
import json
import os
import unittest

import quorvel
from rig import SCHEMA_DIR


def load(name):
    with open(os.path.join(SCHEMA_DIR, name), encoding="utf-8") as file:
        return json.load(file)


def rows(schema, discriminator):
    """name -> the row's schema, for every row of the schema's $defs."""
    return {row["properties"][discriminator]["const"]: row for row in schema["$defs"].values()
            if "properties" in row and "const" in row["properties"].get(discriminator, {})}


def resolved(schema, prop):
    """A property with the definition its "$ref" names merged in."""
    if "$ref" not in prop:
        return prop
    target = schema["$defs"][prop["$ref"].rsplit("/", 1)[-1]]
    return {**target, **{key: value for key, value in prop.items() if key != "$ref"}}


JSON_KINDS = {"string": str, "integer": int, "number": float, "boolean": bool, "array": list}


def schema_kind(schema, row, key):
    """The Python type of a key's JSON type in a row or its variants (an enum: its values')."""
    for properties in [row["properties"]] + [v["properties"] for v in row.get("oneOf", [])]:
        prop = properties.get(key)
        if isinstance(prop, dict):
            prop = resolved(schema, prop.get("anyOf", [prop])[-1])
            if "type" in prop:
                return JSON_KINDS[prop["type"]]
            values = prop.get("enum", [prop.get("const")])
            return JSON_KINDS[{str: "string", bool: "boolean"}[type(values[0])]]
    raise KeyError(key)


def keys_of(row):
    """Every key a row allows, with the variants of a oneOf."""
    keys = set(row["properties"])
    for variant in row.get("oneOf", []):
        keys |= set(variant["properties"])
    return keys


class CommandMethods(unittest.TestCase):
    def test_every_command_is_a_method_with_the_schema_keys_and_defaults(self):
        commands = load("command.schema.json")
        names = set(commands["properties"]["cmd"]["enum"])
        for name, row in rows(commands, "cmd").items():
            with self.subTest(command=name):
                parameters = inspect.signature(getattr(quorvel.Bridge, name)).parameters
                keys = set(row["properties"]) - {"cmd"}
                if name == "quit":
                    continue  # quit() waits for the exit; it takes a timeout, not keys
                given = {key for key, p in parameters.items() if p.kind == p.KEYWORD_ONLY}
                # "id" is echoed only by ping and the display queries; the others have no use
                # for it.
                echoes = ("ping", "display_mm", "display_list")
                self.assertEqual(given, keys if name in echoes else keys - {"id"})
                for key in given:
                    default = parameters[key].default
                    schema_default = resolved(commands, row["properties"][key]).get("default")
                    if key in row.get("required", []):
                        self.assertIs(default, inspect.Parameter.empty, key)
                    elif schema_default is None:
                        self.assertIsNone(default, key)  # absent: the bridge's own choice
                    else:
                        self.assertEqual(list(default) if isinstance(default, tuple) else default,
                                         schema_default, key)
        self.assertEqual(set(rows(commands, "cmd")), names)


class EventClasses(unittest.TestCase):
    def test_every_event_has_a_class_with_exactly_its_keys(self):
        events = load("event.schema.json")
        schema_rows = rows(events, "t")
        self.assertEqual(set(quorvel.EVENT_TYPES), set(events["properties"]["t"]["enum"]))
        for name, row in schema_rows.items():
            with self.subTest(event=name):
                kind = quorvel.EVENT_TYPES[name]
                fields = dataclasses.fields(kind)
                self.assertEqual({quorvel.events.event_key(f) for f in fields} | {"t"},
                                 keys_of(row))
                # A key only some variants of a oneOf have is optional in the class.
                required = set(row.get("required", [])) - {"t"}
                self.assertEqual({quorvel.events.event_key(f) for f in fields
                                  if f.default is dataclasses.MISSING}, required)
                for field in fields:
                    self.assertEqual(quorvel.events.field_kind(kind, field),
                                     schema_kind(events, row, quorvel.events.event_key(field)),
                                     field.name)


class Parsing(unittest.TestCase):
    def test_lines_become_their_classes(self):
        cases = [
            ({"t": "joy", "side": "R", "id": "SIM-R", "b": 136, "lx": 0.0, "ly": 0.0, "rx": 1.0,
              "ry": 0.0, "bat": 4, "chg": False}, quorvel.Joy),
            ({"t": "asr", "state": "listening", "onDevice": True, "target": "chat"}, quorvel.Asr),
            ({"t": "td_listen", "ok": False, "stopped": True}, quorvel.TdListen),
            ({"t": "newer_event", "x": 1}, quorvel.Unknown),
            # A null is an absent key.
            ({"t": "td_listen", "ok": False, "stopped": True, "error": None}, quorvel.TdListen),
            # No event: a key its type needs is missing, or holds the wrong kind.
            ({"t": "joy_conn", "side": "R", "id": "SIM-R", "connected": True}, type(None)),
            ({"t": "pong", "id": True}, type(None)),
            ({"t": "pong", "id": 1.5}, type(None)),
            ({"t": "joy_gyro", "side": "R", "id": "x", "yaw": "1", "pitch": 0}, type(None)),
            ({"t": "td_listen", "ok": 1}, type(None)),
            ({"t": 3}, type(None)),
            ({}, type(None)),
        ]
        for line, kind in cases:
            with self.subTest(line=line):
                self.assertIsInstance(quorvel.parse_event(line), kind)
        self.assertEqual(quorvel.parse_event({"t": "joy_gyro", "side": "R", "id": "x", "yaw": 1,
                                              "pitch": -0.5}).yaw, 1)
        asr = quorvel.parse_event(cases[1][0])
        self.assertIs(asr.on_device, True)
        self.assertIsNone(asr.text)

    def test_buttons_by_name(self):
        cases = [
            (0, []),
            (136, ["A", "ZR"]),             # the example session's A and ZR
            (0x1000, ["Home"]),
            (0x100000 | 0x200000, ["SR", "SL"]),  # a left Joy-Con's rail
            (0x10 | 0x20, ["SR", "SL"]),          # a right Joy-Con's rail
            (0x800000 | 0x8000, ["Grip", "ZL"]),
        ]
        for bits, names in cases:
            with self.subTest(bits=bits):
                self.assertEqual(quorvel.button_names(bits), names)
        joy = quorvel.Joy("R", "x", 136, 0, 0, 0, 0, 4, False)
        self.assertTrue(joy.held(quorvel.Button.A))
        self.assertFalse(joy.held(quorvel.Button.B))


if __name__ == "__main__":
    unittest.main()
