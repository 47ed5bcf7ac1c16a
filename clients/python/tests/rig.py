"""What the client tests share: the programs under test, a simulated controller on the bridge's
virtual HID socket, and the recording of each session for the protocol check."""
import asyncio
import json
import os
import sys
import tempfile

SCALE = float(os.environ.get("QUORVEL_TEST_TIME_SCALE", "1"))
TIMEOUT = 5 * SCALE
BRIDGE = os.environ.get("QUORVEL_BRIDGE", "quorvel-bridge")
SIMULATOR = os.environ.get("QUORVEL_JOYCON_SIM", "quorvel-joycon-sim")
HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.join(HERE, "..", "..", "..", "docs", "schema")
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tests", "support"))
from session_recorder import SessionRecorder  # noqa: E402


def bridge_env(workdir):
    """The bridge takes controllers from a socket in workdir and finds no Avahi daemon."""
    env = dict(os.environ, QUORVEL_BRIDGE_VHID=os.path.join(workdir, "vhid.sock"),
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(workdir, "no-bus"))
    env.pop("QUORVEL_BRIDGE_NO_JOY", None)
    env.pop("DISPLAY", None)
    return env


class Recording:
    """A trace callback for quorvel.Bridge that records the session (see SessionRecorder)."""

    def __init__(self, name):
        self.name = name
        self.recorder = None
        self.lines = []

    def attach(self, pid):
        self.recorder = SessionRecorder(self.name, pid)
        for direction, line in self.lines:
            self.recorder.record(direction, line)

    def __call__(self, direction, line):
        self.lines.append((direction, line))
        if self.recorder:
            self.recorder.record(direction, line)

    def sent(self):
        return [json.loads(line) for direction, line in self.lines if direction == "in"]


class Simulator:
    """quorvel-joycon-sim as a child: console commands in, one JSON line per output out."""

    @classmethod
    async def start(cls, workdir, *args):
        self = cls()
        self.process = await asyncio.create_subprocess_exec(
            SIMULATOR, "--socket", os.path.join(workdir, "vhid.sock"), *args,
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
        return self

    def command(self, text):
        self.process.stdin.write((text + "\n").encode())

    async def wait_for(self, accept, timeout=TIMEOUT):
        async def scan():
            while line := await self.process.stdout.readline():
                record = json.loads(line)
                if accept(record):
                    return record
            return None
        return await asyncio.wait_for(scan(), timeout)

    async def stop(self):
        if self.process.returncode is None:
            self.process.stdin.close()
            try:
                await asyncio.wait_for(self.process.wait(), TIMEOUT)
            except asyncio.TimeoutError:
                self.process.kill()
                await self.process.wait()


def write_script(directory, name, body):
    """An executable shell script in directory; its path."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def temporary_dir():
    return tempfile.TemporaryDirectory(prefix="quorvel-client-")
