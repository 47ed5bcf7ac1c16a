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
# lasts 4 s down to 31 ms), then BISECTIONS halvings of the step where loss begins.
START = 25_000
MAX = 3_200_000
BISECTIONS = 4
GOAL = 0.7


def best_rate(driver, program, send_td_start):
    progress(f"  {os.path.basename(program)}:")
    out = subprocess.run([driver, str(START), str(MAX), str(BISECTIONS),
                          "1" if send_td_start else "0", program],
                         check=True, stdout=subprocess.PIPE, text=True)
    best = json.loads(out.stdout)["best"]
    if best is None:
        raise SystemExit(f"{os.path.basename(program)} lost datagrams even at {START}/s")
    return best["sent"], best["asked"] >= MAX


def text(rate, at_limit):
    return f"{rate / 1000:.0f}k dgram/s" + (" (senders' limit)" if at_limit else "")


def main():
    args = driver_arguments()

    progress("figure 4: datagram forwarding, highest lossless rate")
    bridge, bridge_limit = best_rate(args.driver, args.bridge, True)
    baseline, baseline_limit = best_rate(args.driver, args.baseline, False)
    ratio = bridge / baseline
    row("4 Datagram forwarding, lossless rate", text(bridge, bridge_limit),
        text(baseline, baseline_limit), ratio, f">= {GOAL}", ratio >= GOAL)


if __name__ == "__main__":
    main()
