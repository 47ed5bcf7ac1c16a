#!/usr/bin/env python3
"""Runs examples/parent_app.py against the real bridge, two simulated Joy-Cons and a phone.

    run_parent_app.py PARENT_APP BRIDGE SIMULATOR

The left and right Joy-Cons join after "ready" and must be listed; A on the right one must
rumble it, ZL on the left one must be named; turning the right one to the right must move the
cursor right; a datagram from the phone must come back as "ack <text>"; HOME must quit, with
the bridge's and the example's exit status 0. It runs in strict mode and no warning may come."""
import ast
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from line_reader import LineReader  # noqa: E402

SCALE = float(os.environ.get("QUORVEL_TEST_TIME_SCALE", "1"))
TIMEOUT = 5 * SCALE
QUIET_FRAME = "00014040"
START_CURSOR_X = 960


def docstring_arguments(app_path, bridge_path):
    """The arguments of the example's own command line in its docstring."""
    with open(app_path, encoding="utf-8") as file:
        docstring = ast.get_docstring(ast.parse(file.read()))
    line = next(line for line in docstring.splitlines() if "examples/parent_app.py --" in line)
    words = shlex.split(line)
    arguments = words[words.index("examples/parent_app.py") + 1:]
    build_dir = os.path.dirname(bridge_path) + os.sep
    return [word.replace("build/", build_dir, 1) if word.startswith("build/") else word
            for word in arguments]


def main():
    app_path, bridge_path, sim_path = sys.argv[1:4]
    workdir = tempfile.mkdtemp(prefix="quorvel-example-")
    vhid = os.path.join(workdir, "vhid.sock")
    # No Avahi: the example's "td_start" must not be advertised on the machine's network.
    env = dict(os.environ, QUORVEL_BRIDGE_VHID=vhid,
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(workdir, "no-bus"))
    env.pop("QUORVEL_BRIDGE_NO_JOY", None)
    children = []

    def start(argv, **kwargs):
        child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                 **kwargs)
        children.append(child)
        return child

    def fail(why):
        for child in children:
            child.kill()
        sys.exit(f"run_parent_app: {why}")

    # As its docstring says to run it (in strict mode, as a parent under development runs it:
    # the example's commands are right, so the bridge must not warn of any), with this build's
    # tree for build/, this test's socket, and any free port.
    app = start([sys.executable, app_path] + docstring_arguments(app_path, bridge_path) +
                ["--port", "0"])
    out = LineReader(app.stdout)

    def accept(pattern, text):
        if text.startswith("bridge warning"):
            fail(f"strict mode found a mistake in the example: {text}")
        return re.search(pattern, text)

    def expect(pattern):
        line = out.wait_for(lambda text: accept(pattern, text), TIMEOUT)
        if line is None:
            fail(f"the example never printed /{pattern}/")
        return re.search(pattern, line)

    def sim(sim_process, command):
        sim_process.stdin.write((command + "\n").encode())
        sim_process.stdin.flush()

    expect(r"^bridge 0\.1\.0 ready, pid \d+$")
    port = int(expect(r"^phone port (\d+)$").group(1))
    left = start([sim_path, "--socket", vhid, "--side", "L", "--serial", "SIM-L"])
    right = start([sim_path, "--socket", vhid, "--side", "R", "--serial", "SIM-R"])
    expect(r"^controllers: L SIM-L \(Joy-Con \(L\)\), R SIM-R \(Joy-Con \(R\)\)$")

    sim(right, "press a")
    expect(r"^R SIM-R pressed A$")
    rumble = LineReader(right.stdout).wait_for(
        lambda line: '"t":"rumble"' in line and QUIET_FRAME not in line, TIMEOUT)
    if rumble is None:
        fail("A on the right Joy-Con did not rumble it")
    sim(left, "press zl")
    expect(r"^L SIM-L pressed ZL$")

    sim(right, "flat")
    sim(right, "rotate z -90")  # lying on the table, turning right
    x = int(expect(r"^cursor (\d+) \d+$").group(1))
    if x <= START_CURSOR_X:
        fail(f"turning right moved the cursor to x {x}, not right of {START_CURSOR_X}")

    phone = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    phone.settimeout(TIMEOUT)
    phone.sendto(b"hello", ("127.0.0.1", port))
    expect(r"^phone 127\.0\.0\.1:\d+ says hello$")
    try:
        reply, _ = phone.recvfrom(65536)
    except socket.timeout:
        fail("the phone got no answer")
    if reply != b"ack hello":
        fail(f"the phone got {reply!r}")

    sim(right, "release")
    sim(right, "press home")
    expect(r"^R SIM-R pressed Home$")
    expect(r"^bridge exited with status 0$")
    try:
        status = app.wait(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        fail("the example did not end after HOME")
    if status != 0:
        fail(f"the example exited with status {status}")
    for sim_process in (left, right):
        sim_process.stdin.close()
        if sim_process.wait(timeout=TIMEOUT) != 0:
            fail(f"a simulator exited with status {sim_process.returncode}")
    print("run_parent_app: the example listed, rumbled, moved, answered and quit")


if __name__ == "__main__":
    main()
