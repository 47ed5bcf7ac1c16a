"""Command throughput: 200,000 "ping" lines through the bridge against the plain line echo.

Both programs get the same burst through the same driver; each repetition starts a fresh
process, and the median of the repetitions is the figure."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import driver_arguments, median, progress, row  # noqa: E402

LINES = 200_000
REPEATS = 7
GOAL = 0.8


def lines_per_second(driver, program, skip_first_line, env):
    out = subprocess.run([driver, str(LINES), str(REPEATS), "1" if skip_first_line else "0", program],
                         check=True, capture_output=True, text=True, env=env)
    seconds = json.loads(out.stdout)["seconds"]
    rates = [LINES / s for s in seconds]
    progress(f"  {os.path.basename(program)}: " + " ".join(f"{r / 1000:.0f}k" for r in rates))
    return median(rates)


def main():
    args = driver_arguments()

    # No controller discovery: nothing but the command path competes for the bridge's time.
    env = dict(os.environ, QUORVEL_BRIDGE_NO_JOY="1")
    env.pop("QUORVEL_BRIDGE_VHID", None)
    progress("figure 1: command throughput (lines/s per run)")
    bridge = lines_per_second(args.driver, args.bridge, True, env)
    baseline = lines_per_second(args.driver, args.baseline, False, env)
    ratio = bridge / baseline
    row("1 Command throughput, 200,000 pings", f"{bridge / 1000:.0f}k lines/s",
        f"{baseline / 1000:.0f}k lines/s", ratio, f">= {GOAL}", ratio >= GOAL)


if __name__ == "__main__":
    main()
