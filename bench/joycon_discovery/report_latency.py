"""Report-to-event latency: full reports with changing buttons sent at a steady, moderate rate
on the virtual HID socket; the time from each send to its "joy" line on stdout, for the bridge
and for a pass-through of the same socket. Median and 99th percentile."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import driver_arguments, median, percentile, progress, row  # noqa: E402

# Reports per program, sent in ROUNDS that alternate between the bridge and the baseline, so
# that a change in the machine's load falls on both; the latencies of all rounds are pooled.
REPORTS = 2000
ROUNDS = 5
# 200 reports a second: three times a controller's own rate, far below what either program
# can take, so the figure is latency, not queueing.
PERIOD_MS = 5
GOAL = 1.2


def one_round(driver, program, wait_for_startup):
    env = dict(os.environ)
    env.pop("QUORVEL_BRIDGE_NO_JOY", None)
    out = subprocess.run([driver, str(REPORTS // ROUNDS), str(PERIOD_MS),
                          "1" if wait_for_startup else "0", program],
                         check=True, capture_output=True, text=True, env=env)
    result = json.loads(out.stdout)
    latencies = result["latency_us"]
    if len(latencies) < result["sent"]:
        raise SystemExit(f"{os.path.basename(program)}: {result['sent'] - len(latencies)} of "
                         f"{result['sent']} reports had no matching line")
    return latencies


def summary(program, latencies):
    med, p99 = median(latencies), percentile(latencies, 0.99)
    progress(f"  {os.path.basename(program)}: median {med:.1f} us, p99 {p99:.1f} us, "
             f"max {max(latencies):.1f} us over {len(latencies)} reports")
    return med, p99


def main():
    args = driver_arguments()

    progress(f"figure 2: report-to-event latency, {REPORTS} reports every {PERIOD_MS} ms")
    bridge_latencies, baseline_latencies = [], []
    for _ in range(ROUNDS):
        bridge_latencies += one_round(args.driver, args.bridge, True)
        baseline_latencies += one_round(args.driver, args.baseline, False)
    bridge = summary(args.bridge, bridge_latencies)
    baseline = summary(args.baseline, baseline_latencies)
    ratio = bridge[1] / baseline[1]
    row("2 Report-to-event latency (median / p99)", f"{bridge[0]:.0f} / {bridge[1]:.0f} us",
        f"{baseline[0]:.0f} / {baseline[1]:.0f} us", ratio, f"p99 <= {GOAL}x", ratio <= GOAL)


if __name__ == "__main__":
    main()
