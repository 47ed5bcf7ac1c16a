"""Datagram forwarding: bursts of 100,000 datagrams of 200 bytes from 4 loopback senders; the
highest total rate at which a burst reaches stdout without a loss, for the bridge's receiver
and for a plain program that writes each datagram it receives as a line."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import driver_arguments, progress, row  # noqa: E402

# Datagrams per second, all senders together: doubling from START up to MAX (a burst then
# lasts 2 s down to 31 ms), then BISECTIONS halvings of the step where loss begins.
START = 50_000
MAX = 3_200_000
BISECTIONS = 4
GOAL = 0.7
# Whole searches per program, alternating between the two; the median is the figure.
SEARCHES = 3


def best_rate(driver, program, send_td_start):
    """One search: the highest lossless rate the senders achieved (0 when even START lost
    datagrams), and whether it was the top of the search."""
    out = subprocess.run([driver, str(START), str(MAX), str(BISECTIONS),
                          "1" if send_td_start else "0", program],
                         check=True, capture_output=True, text=True)
    best = json.loads(out.stdout)["best"]
    rate, at_limit = (best["sent"], best["asked"] >= MAX) if best else (0, False)
    progress(f"  {os.path.basename(program)}: {rate / 1000:.0f}k/s lossless")
    return rate, at_limit


def median_run(runs):
    """The run of median rate, with whether it reached the senders' limit."""
    return sorted(runs)[len(runs) // 2]


def text(rate, at_limit):
    return f"{rate / 1000:.0f}k dgram/s" + (" (senders' limit)" if at_limit else "")


def main():
    args = driver_arguments()

    progress("figure 4: datagram forwarding, highest lossless rate")
    bridge_runs, baseline_runs = [], []
    for _ in range(SEARCHES):
        bridge_runs.append(best_rate(args.driver, args.bridge, True))
        baseline_runs.append(best_rate(args.driver, args.baseline, False))
    bridge, bridge_limit = median_run(bridge_runs)
    baseline, baseline_limit = median_run(baseline_runs)
    ratio = bridge / baseline
    row("4 Datagram forwarding, lossless rate", text(bridge, bridge_limit),
        text(baseline, baseline_limit), ratio, f">= {GOAL}", ratio >= GOAL)


if __name__ == "__main__":
    main()
