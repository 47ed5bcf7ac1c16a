"""Command throughput: 200,000 "ping" lines through the bridge against the plain line echo.

Both programs get the same burst through the same driver; each repetition starts a fresh
process, repetitions of the two alternate, and the median of each is the figure."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import driver_arguments, median, progress, row  # noqa: E402

LINES = 200_000
REPEATS = 11
GOAL = 1.0


def lines_per_second(driver, program, is_bridge, env):
    """The bridge answers each ping with its pong (after its "ready" line), the echo with the
    ping line itself; the driver counts only the replies to each ping in order."""
    out = subprocess.run([driver, str(LINES), "1", "1" if is_bridge else "0",
                          "pong" if is_bridge else "echo", program],
                         check=True, capture_output=True, text=True, env=env)
    return LINES / json.loads(out.stdout)["seconds"][0]


def main():
    args = driver_arguments()

    # No controller discovery: nothing but the command path competes for the bridge's time.
    env = dict(os.environ, QUORVEL_BRIDGE_NO_JOY="1")
    env.pop("QUORVEL_BRIDGE_VHID", None)
    progress("figure 1: command throughput (lines/s per run)")
    # Runs alternate, so that a change in the machine's load falls on both programs alike.
    bridge_runs, baseline_runs = [], []
    for _ in range(REPEATS):
        bridge_runs.append(lines_per_second(args.driver, args.bridge, True, env))
        baseline_runs.append(lines_per_second(args.driver, args.baseline, False, env))
    for name, runs in (("bridge", bridge_runs), ("baseline", baseline_runs)):
        progress(f"  {name}: " + " ".join(f"{r / 1000:.0f}k" for r in runs))
    bridge, baseline = median(bridge_runs), median(baseline_runs)
    ratio = bridge / baseline
    row("1 Command throughput, 200,000 pings", f"{bridge / 1000:.0f}k lines/s",
        f"{baseline / 1000:.0f}k lines/s", ratio, f">= {GOAL}", ratio >= GOAL)


if __name__ == "__main__":
    main()
