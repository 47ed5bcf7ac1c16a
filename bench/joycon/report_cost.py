"""Figure 3: instructions per full input report with motion, counted by callgrind.

The driver switches collection on around the measured reports only, so the run's total over the
report count is the cost of one report: decoding, motion, and for the streaming case the
"joy_gyro" event built and serialised. Set REPORT_COST_KEEP=DIR to keep callgrind's output
files for callgrind_annotate.
"""
import json
import os
import subprocess
import sys
import tempfile

REPORTS = 2000
CASES = [
    # (driver mode, figure text, goal text, limit, events expected per report)
    ("still", "3 Per-report cost, full report with motion, no event", "< 3,000", 3000, 0),
    ("streaming", '3 Per-report cost, full report with motion, "joy_gyro" emitted', "< 4,000",
     4000, 1),
]


def totals(out_file):
    with open(out_file) as f:
        for line in f:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out_file}")


def measure(valgrind, driver, mode, folder):
    out_file = os.path.join(folder, f"callgrind.{mode}.out")
    run = subprocess.run(
        [valgrind, "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={out_file}",
         driver, mode, str(REPORTS)],
        capture_output=True, text=True, check=True)
    seen = json.loads(run.stdout)
    return totals(out_file) / REPORTS, seen


def main():
    valgrind, driver = sys.argv[1], sys.argv[2]
    if not os.path.exists(valgrind):
        print("report_cost: valgrind is not installed (scripts/bootstrap)", file=sys.stderr)
        for _, figure, goal, _, _ in CASES:
            print(json.dumps({"figure": figure, "bridge": "not measured (no valgrind)",
                              "baseline": None, "ratio": None, "goal": goal, "met": False}))
        return 0
    keep = os.environ.get("REPORT_COST_KEEP")
    with tempfile.TemporaryDirectory() as scratch:
        folder = keep or scratch
        os.makedirs(folder, exist_ok=True)
        for mode, figure, goal, limit, events_per_report in CASES:
            per_report, seen = measure(valgrind, driver, mode, folder)
            as_expected = seen["events"] == events_per_report * REPORTS
            if not as_expected:
                print(f"report_cost: {mode}: {seen['events']} events in {REPORTS} reports, "
                      f"expected {events_per_report * REPORTS}", file=sys.stderr)
            print(json.dumps({"figure": figure, "bridge": f"{per_report:,.0f} instructions",
                              "baseline": None, "ratio": None, "goal": goal,
                              "met": as_expected and per_report < limit}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
