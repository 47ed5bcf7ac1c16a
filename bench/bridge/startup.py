"""Start-up: time from exec to the bridge's "ready" line against exec and reap of a trivial
program, both through the same spawn path, runs interleaved; medians."""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from figures import median, progress, row  # noqa: E402

RUNS = 30


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--trivial", default="/bin/true")
    args = parser.parse_args()

    # The bridge as a parent starts it: controller discovery included, no virtual socket.
    env = dict(os.environ)
    for name in ("QUORVEL_BRIDGE_NO_JOY", "QUORVEL_BRIDGE_VHID"):
        env.pop(name, None)
    out = subprocess.run([args.driver, str(RUNS), args.trivial, args.bridge], check=True,
                         capture_output=True, text=True, env=env)
    result = json.loads(out.stdout)
    ready, trivial = median(result["ready"]), median(result["trivial"])
    progress(f"figure 8: ready after {ready * 1000:.2f} ms, {args.trivial} reaped after "
             f"{trivial * 1000:.2f} ms (medians of {RUNS})")
    row("8 Start-up, exec to ready", f"{ready * 1000:.2f} ms", f"{trivial * 1000:.2f} ms",
        ready / trivial, None, None)


if __name__ == "__main__":
    main()
