"""What the figure scripts share: order statistics and the one row format bench/run reads."""
import argparse
import json
import math
import sys


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return (ordered[middle - 1] + ordered[middle]) / 2


def percentile(values, fraction):
    """The nearest-rank percentile: the smallest value with at least `fraction` of all at or
    below it."""
    ordered = sorted(values)
    rank = max(1, math.ceil(fraction * len(ordered)))
    return ordered[rank - 1]


def progress(text):
    print(text, file=sys.stderr, flush=True)


def row(figure, bridge, baseline, ratio, goal, met):
    """One table row on stdout. ratio and met may be None where a figure has no baseline or
    no goal."""
    print(json.dumps({"figure": figure, "bridge": bridge, "baseline": baseline,
                      "ratio": None if ratio is None else round(ratio, 3),
                      "goal": goal, "met": met}, ensure_ascii=False), flush=True)


def driver_arguments():
    """The paths every comparing figure script is given: its driver, the bridge, the baseline."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--baseline", required=True)
    return parser.parse_args()
