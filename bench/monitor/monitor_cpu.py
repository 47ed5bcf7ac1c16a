"""Figure 9: the CPU time of quorvel-monitor and the bridge together, per controller report,
while four simulated controllers (two right Joy-Cons, a left one, a Pro Controller) turn at
90 degrees a second and stream "joy_gyro" (g on each side), the monitor drawing in an 80x24
tmux window. CPU is user plus system time of every thread (/proc/<pid>/stat) over the window;
reports are the controllers' nominal 15 ms period times four.

Everything stays on this machine: the controllers are on the bridge's virtual HID socket, the
receiver is not started, and the bridge's DNS-SD client is given a bus that does not exist."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import progress, row  # noqa: E402

WINDOW = 10.0  # s
SETTLE = 2.0  # s after the last g, so that all four stream
REPORT_PERIOD = 0.015  # s, a controller's full-report interval
CONTROLLERS = [("R", "BENCH-R1"), ("L", "BENCH-L"), ("P", "BENCH-P"), ("R", "BENCH-R2")]
TIMEOUT = 10.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def wake_ups(pid):
    """Voluntary context switches of the process's main thread: each one a wait in poll that
    something ended."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


def process_named(root, name):
    """root or the first of its descendants whose command is `name`."""
    pending = [root]
    while pending:
        pid = pending.pop()
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name[:15]:
                    return pid
        except OSError:
            continue
        pending += children(pid)
    return None


class Tmux:
    def __init__(self, tmux, env, command):
        self.base = [tmux, "-L", f"quorvel-bench-monitor-{os.getpid()}", "-f", "/dev/null"]
        subprocess.run(self.base + ["new-session", "-d", "-x", "80", "-y", "24", "-s", "bench",
                                    command], env=env, check=True)

    def keys(self, *keys):
        subprocess.run(self.base + ["send-keys", "-t", "bench", *keys], check=True)

    def screen(self):
        return subprocess.run(self.base + ["capture-pane", "-p", "-t", "bench"],
                              stdout=subprocess.PIPE, text=True).stdout

    def wait(self, pattern):
        deadline = time.monotonic() + TIMEOUT
        while not (found := re.search(pattern, self.screen())):
            if time.monotonic() > deadline:
                raise RuntimeError(f"the monitor never showed /{pattern}/:\n{self.screen()}")
            time.sleep(0.05)
        return found

    def pane_pid(self):
        return int(subprocess.run(self.base + ["display", "-p", "-t", "bench", "#{pane_pid}"],
                                  stdout=subprocess.PIPE, text=True).stdout)

    def close(self):
        subprocess.run(self.base + ["kill-server"], stderr=subprocess.DEVNULL)


def main():
    monitor, bridge, simulator, tmux = sys.argv[1:5]
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-monitor-") as work:
        vhid = os.path.join(work, "vhid")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QUORVEL_BRIDGE_") and k != "TMUX"}
        env.update(QUORVEL_BRIDGE_VHID=vhid, LANG="C.UTF-8",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
        terminal = Tmux(tmux, env, f"'{monitor}' --bridge '{bridge}'")
        simulators = []
        try:
            bridge_pid = int(terminal.wait(r"\(pid (\d+)\)").group(1))
            monitor_pid = process_named(terminal.pane_pid(), "quorvel-monitor")
            for count, (side, serial) in enumerate(CONTROLLERS, start=1):
                sim = subprocess.Popen([simulator, "--socket", vhid, "--side", side, "--serial",
                                        serial], stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, env=env)
                simulators.append(sim)
                terminal.wait(rf"controllers {count}\b")
                sim.stdin.write(b"rotate z 90\n")
                sim.stdin.flush()
            # g on the first right Joy-Con reaches both; then the left one and the Pro.
            terminal.keys("g", "Tab", "g", "Tab", "g")
            time.sleep(SETTLE)
            terminal.wait(r"pitch.*\b6\d/s.*pitch.*\b6\d/s")  # both panels shown stream
            before = {pid: cpu_seconds(pid) for pid in (monitor_pid, bridge_pid)}
            woken_before = wake_ups(monitor_pid)
            started = time.monotonic()
            time.sleep(WINDOW)
            elapsed = time.monotonic() - started
            spent = {pid: cpu_seconds(pid) - before[pid] for pid in before}
            woken = (wake_ups(monitor_pid) - woken_before) / elapsed
            terminal.keys("q")
        finally:
            for sim in simulators:
                sim.kill()
                sim.wait()
            terminal.close()
    reports = len(CONTROLLERS) * elapsed / REPORT_PERIOD
    total = spent[monitor_pid] + spent[bridge_pid]
    progress(f"monitor_cpu: {spent[monitor_pid]:.2f} s monitor, {spent[bridge_pid]:.2f} s bridge "
             f"in {elapsed:.1f} s, {reports:.0f} reports")
    row("9 Monitor and bridge CPU, four controllers streaming with the gyro on, per report",
        f"{total / reports * 1e6:.0f} us ({total / elapsed * 100:.1f} % of a core: monitor "
        f"{spent[monitor_pid] / elapsed * 100:.1f} %, bridge {spent[bridge_pid] / elapsed * 100:.1f} %;"
        f" the monitor wakes {woken:.0f} times a second)",
        None, None, None, None)
    return 0


if __name__ == "__main__":
    sys.exit(main())
