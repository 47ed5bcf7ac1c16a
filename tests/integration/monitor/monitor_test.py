#!/usr/bin/env python3
"""quorvel-monitor in a terminal, driven as a person would: tmux on a private socket at 80x24,
keys through send-keys, the screen (with its attributes) through capture-pane, the real
bridge and simulated controllers on its virtual HID socket, a phone on loopback.

    monitor_test.py MONITOR BRIDGE SIMULATOR TMUX

Every wait polls the screen or a pipe against a deadline; nothing sleeps a fixed time."""
import ctypes
import locale
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from line_reader import LineReader  # noqa: E402

LIBC = ctypes.CDLL(None)
LIBC.setlocale(locale.LC_CTYPE, b"C.UTF-8")
LIBC.wcwidth.argtypes = [ctypes.c_wchar]

MONITOR, BRIDGE, SIMULATOR, TMUX = sys.argv[1:5]
del sys.argv[1:5]
SCALE = float(os.environ.get("QUORVEL_TEST_TIME_SCALE", "1"))
TIMEOUT = 5 * SCALE
QUIET_FRAME = "00014040"
PANEL_WIDTH = 40  # the first controller's panel is the screen's left half
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def reverse_runs(line):
    """The runs of text in reverse video on one captured line (capture-pane -e)."""
    runs, current, reverse, at = [], "", False, 0
    for match in SGR.finditer(line + "\x1b[0m"):
        text = re.sub(r"\x1b[^m]*m", "", line[at:match.start()])
        if reverse:
            current += text
        params = [p for p in match.group(1).split(";")] if match.group(1) else ["0"]
        skip = 0
        for index, param in enumerate(params):
            if skip:
                skip -= 1
                continue
            if param in ("38", "48"):  # colours: 5;n or 2;r;g;b follow
                skip = 2 if index + 1 < len(params) and params[index + 1] == "5" else 4
            elif param in ("0", ""):
                reverse = False
            elif param == "7":
                reverse = True
            elif param == "27":
                reverse = False
        if not reverse and current:
            runs.append(current)
            current = ""
        at = match.end()
    return runs


class Terminal:
    """A tmux server of our own with one 80x24 window running the monitor."""

    def __init__(self, env, command):
        self.socket = f"quorvel-monitor-test-{os.getpid()}-{id(self)}"
        self.base = [TMUX, "-L", self.socket, "-f", "/dev/null"]
        subprocess.run(self.base + ["new-session", "-d", "-x", "80", "-y", "24", "-s", "monitor",
                                    command], env=env, check=True)

    def keys(self, *keys):
        subprocess.run(self.base + ["send-keys", "-t", "monitor", *keys], check=True)

    def screen(self, attributes=False):
        flags = ["-p", "-e"] if attributes else ["-p"]
        done = subprocess.run(self.base + ["capture-pane", "-t", "monitor", *flags],
                              stdout=subprocess.PIPE, text=True, errors="replace")
        return done.stdout.split("\n")[:-1] if done.returncode == 0 else []

    def wait(self, accept, what, attributes=False):
        """The screen (its lines) once accept(lines) holds; fails the test at the deadline."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            lines = self.screen(attributes)
            found = accept(lines)
            if found:
                return found
            if time.monotonic() > deadline:
                raise AssertionError(f"the screen never showed {what}:\n" + "\n".join(lines))
            time.sleep(0.02)

    def resize(self, columns, rows):
        subprocess.run(self.base + ["resize-window", "-t", "monitor", "-x", str(columns),
                                    "-y", str(rows)], check=True)

    def close(self):
        subprocess.run(self.base + ["kill-server"], stderr=subprocess.DEVNULL)


def find_char(lines, char, columns):
    """(row, column) of the first `char` within `columns` on the panel rows, or None."""
    for row, line in enumerate(lines[1:14], start=1):
        column = line.find(char, columns.start, columns.stop)
        if column >= 0:
            return row, column
    return None


def columns_before(line, char):
    """The terminal column where `char` first appears on a captured line, each character as wide
    as the C library's wcwidth says; None when it is not there."""
    at = line.find(char)
    if at < 0:
        return None
    return sum(max(LIBC.wcwidth(c), 0) for c in line[:at])


def text_of(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_file(path):
    """The file's text once it ends with a line feed."""
    deadline = time.monotonic() + TIMEOUT
    while not (text := text_of(path)).endswith("\n"):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} was never written")
        time.sleep(0.02)
    return text.strip()


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="quorvel-monitor-")
        self.vhid = os.path.join(self.work.name, "vhid.sock")
        self.status = os.path.join(self.work.name, "status")
        self.errors = os.path.join(self.work.name, "stderr")
        # No Avahi: "t" must not advertise anything on the machine's network.
        self.env = dict(os.environ, QUORVEL_BRIDGE_VHID=self.vhid, LANG="C.UTF-8",
                        DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(self.work.name, "bus"))
        self.env.pop("QUORVEL_BRIDGE_NO_JOY", None)
        self.env.pop("TMUX", None)
        self.simulators = []
        self.terminal = None

    def tearDown(self):
        for simulator in self.simulators:
            simulator.kill()
            simulator.wait()
            simulator.stdin.close()
            simulator.stdout.close()
        if self.terminal:
            self.terminal.close()
        self.work.cleanup()

    def start_monitor(self):
        command = (f"'{MONITOR}' --bridge '{BRIDGE}' --port 0 --name Desk 2>'{self.errors}';"
                   f" echo $? >'{self.status}'")
        self.terminal = Terminal(self.env, command)
        title = self.terminal.wait(
            lambda lines: lines and re.search(r"bridge \S+ \(pid (\d+)\)", lines[0]),
            "the bridge's ready line")
        return int(title.group(1))

    def simulator(self, side, serial, *extra):
        process = subprocess.Popen([SIMULATOR, "--socket", self.vhid, "--side", side,
                                    "--serial", serial, *extra], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=self.env)
        self.simulators.append(process)
        process.lines = LineReader(process.stdout)
        return process

    @staticmethod
    def tell(simulator, command):
        simulator.stdin.write((command + "\n").encode())
        simulator.stdin.flush()

    def test_controllers_keys_receiver_and_quit(self):
        bridge_pid = self.start_monitor()
        term = self.terminal
        right = self.simulator("R", "SIM-R")
        term.wait(lambda lines: any("SIM-R" in line for line in lines[1:14]), "SIM-R's panel")
        left = self.simulator("L", "SIM-L")
        term.wait(lambda lines: any("SIM-L" in line for line in lines[1:14]), "SIM-L's panel")

        # A pressed button in reverse video, and only while it is held.
        def a_reversed(lines):
            return any("A" in reverse_runs(line[:PANEL_WIDTH]) for line in lines[1:14])
        self.assertFalse(a_reversed(term.screen(attributes=True)))
        self.tell(right, "press a")
        term.wait(a_reversed, "A in reverse video", attributes=True)
        self.tell(right, "release")
        term.wait(lambda lines: not a_reversed(lines), "A released", attributes=True)

        # The right stick pushed fully right: its dot moves two columns to the right.
        centre = term.wait(lambda lines: find_char(lines, "@", range(0, PANEL_WIDTH)), "a stick")
        self.tell(right, "stick right 1 0")
        term.wait(lambda lines: find_char(lines, "@", range(0, PANEL_WIDTH)) ==
                  (centre[0], centre[1] + 2), "the dot moved right")

        # r rumbles the selected controller (the first one): the simulator gets the frames.
        term.keys("r")
        frame = right.lines.wait_for(lambda line: '"t":"rumble"' in line and
                                     QUIET_FRAME not in line, TIMEOUT)
        self.assertIsNotNone(frame, "r did not rumble the right Joy-Con")

        # g streams "joy_gyro"; turning right moves the cursor right, and the raw pane shows
        # the events.
        self.tell(right, "rotate z -90")
        term.keys("g")
        start = term.wait(lambda lines: find_char(lines, "*", range(20, PANEL_WIDTH)),
                          "the gyro cursor")
        term.wait(lambda lines: (find_char(lines, "*", range(20, PANEL_WIDTH)) or start)[1] >
                  start[1], "the cursor moving right")
        term.keys("v")
        term.wait(lambda lines: any(line.startswith("< ") and '"t":"joy_gyro"' in line and "SIM-R" in line
                                    for line in lines), "joy_gyro lines in the raw pane")
        term.keys("v", "v")  # past the pane without joy_gyro: hidden

        # t opens the receiver on a free port; a phone's datagrams show under it.
        term.keys("t")
        port = term.wait(lambda lines: next((re.search(r"Receiver: port (\d+)", line)
                                             for line in lines if "Receiver: port" in line), None),
                         "the receiver's port")
        phone = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for number in range(3):
            phone.sendto(f'{{"gaze":[0.5,0.{number}]}}'.encode(), ("127.0.0.1", int(port.group(1))))
        phone.close()
        term.wait(lambda lines: any(re.search(r"127\.0\.0\.1:\d+\s+3 .*\{\"gaze\":\[0\.5,0\.2\]\}",
                                              line) for line in lines), "the phone's datagrams")

        # The screen follows a resize: the keys stay on the last line.
        term.resize(100, 30)
        term.wait(lambda lines: len(lines) == 30 and "q:quit" in lines[29], "the resized screen")

        # q: the bridge gets "quit" and exits, then the monitor, both with status 0.
        term.keys("q")
        self.assertEqual(wait_file(self.status), "0", text_of(self.errors))
        self.assertFalse(os.path.exists(f"/proc/{bridge_pid}"), "the bridge is still there")
        for simulator in (right, left):
            self.assertIsNotNone(simulator.lines.wait_for(lambda line: '"disconnected"' in line,
                                                          TIMEOUT))

    def test_notices_are_shown_in_english(self):
        # Another kind of file where the virtual socket should go: the bridge's notice.
        with open(self.vhid, "w") as taken:
            taken.write("taken")
        self.start_monitor()
        self.terminal.wait(lambda lines: any(line.startswith("Log: the virtual HID socket ")
                                             for line in lines), "the notice in English")
        self.terminal.keys("q")

    def test_wide_and_bidi_text_a_refused_rumble_the_lights_after_find_and_the_raw_filter(self):
        self.start_monitor()
        term = self.terminal
        # Wide in the C library's tables (U+2614, U+1F680, U+1F916), more than the title holds.
        right = self.simulator("R", "SIM-W", "--name", "\u2614\U0001F680\U0001F916" * 8)
        term.wait(lambda lines: any("SIM-W" in line for line in lines[1:14]), "SIM-W's panel")
        # The title stops inside the panel: its top right corner stays at the 40th column.
        top = term.screen()[1]
        self.assertEqual(columns_before(top, "\u2510"), PANEL_WIDTH - 1, top)
        self.assertIn("\u2614", top)

        # A phone's bidirectional controls are shown as "?", as the other controls are.
        term.keys("t")
        port = term.wait(lambda lines: next((re.search(r"Receiver: port (\d+)", line)
                                             for line in lines if "Receiver: port" in line), None),
                         "the receiver's port")
        phone = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        phone.sendto("abc\u202efdp.exe \u2067x\u2069 \u200fy".encode(),
                     ("127.0.0.1", int(port.group(1))))
        phone.close()
        shown = term.wait(lambda lines: next((line for line in lines if "fdp.exe" in line), None),
                          "the phone's datagram")
        self.assertIn("abc?fdp.exe ?x? ?y", shown)
        for control in "\u202e\u2067\u2069\u200f":
            self.assertNotIn(control, "\n".join(term.screen()))

        # r on a resting controller: the bridge plays nothing and the monitor says why.
        self.tell(right, "flat")
        term.wait(lambda lines: any("resting" in line for line in lines[1:14]), "the rest")
        term.keys("r")
        term.wait(lambda lines: any("Log: rumble refused: SIM-W rests" in line for line in lines),
                  "the refused rumble")

        # f flashes every light, then shows the start-up ones (light 2 on a right Joy-Con), not
        # the mask set before with l.
        term.keys("l")
        term.wait(lambda lines: any("lights #..." in line for line in lines[1:14]), "lights 1")
        term.keys("f")
        term.wait(lambda lines: any("lights **** finding" in line for line in lines[1:14]),
                  "the lights flashing")
        term.wait(lambda lines: any("lights .#.." in line and "finding" not in line
                                    for line in lines[1:14]), "the start-up lights back")
        self.assertIsNotNone(right.lines.wait_for(lambda line: '"t":"lights"' in line and
                                                  '"mask":2' in line, TIMEOUT))

        # While the gyro streams, the raw pane without "joy_gyro" still shows the other lines.
        self.tell(right, "rotate z 90")
        term.keys("g")
        term.keys("v")
        term.wait(lambda lines: sum('"t":"joy_gyro"' in line for line in lines) > 3,
                  "joy_gyro filling the raw pane")
        term.keys("v")
        lines = term.wait(lambda lines: any("but joy_gyro" in line for line in lines) and lines,
                          "the raw pane without joy_gyro")
        self.assertFalse(any('"t":"joy_gyro"' in line for line in lines), "\n".join(lines))
        self.assertTrue(any(line.startswith("> ") and '"cmd":"imu_stream"' in line
                            for line in lines), "\n".join(lines))
        self.assertTrue(any(line.startswith("> ") and '"cmd":"joy_find"' in line
                            for line in lines), "\n".join(lines))
        term.keys("q")
        self.assertEqual(wait_file(self.status), "0", text_of(self.errors))

    def test_a_bridge_that_dies_is_reported(self):
        bridge_pid = self.start_monitor()
        os.kill(bridge_pid, signal.SIGKILL)
        self.assertEqual(wait_file(self.status), "1")
        self.assertIn("the bridge was ended by signal 9", text_of(self.errors))

    def test_no_bridge_to_start(self):
        done = subprocess.run([MONITOR, "--bridge", os.path.join(self.work.name, "none")],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=TIMEOUT, env=self.env)
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot start the bridge", done.stderr)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
