"""Figure 7: the speech benchmark's JSON (on stdin) as rows of the benchmark table: the
recogniser's real-time factor on "hello world", and the bridge's delay from "asr_stop" to
"final"."""
import json
import sys

FIGURES = {
    "BM_RecognizerRealTimeFactor": '7 Speech: recogniser real-time factor, "hello world"',
    "BM_AsrStopToFinal": '7 Speech: "asr_stop" to "final", "hello world"',
}


def measured(run):
    if run["name"].startswith("BM_RecognizerRealTimeFactor"):
        audio = run["real_time"] / 1000 / run["rtf"]
        return f"{run['rtf']:.2f} ({run['real_time']:.0f} ms to decode {audio:.2f} s of audio)"
    text = run.get("label", "")
    return f"{run['real_time']:.0f} ms (mean of {run['iterations']}, heard \"{text}\")"


def main():
    runs = {}
    for run in json.load(sys.stdin)["benchmarks"]:
        runs[run["name"].split("/")[0]] = run
    for family, figure in FIGURES.items():
        run = runs.get(family)
        if run is None:
            bridge = "not measured"
        elif run.get("error_occurred"):
            bridge = f"not measured: {run.get('error_message', 'failed')}"
        else:
            bridge = measured(run)
        print(json.dumps({"figure": figure, "bridge": bridge, "baseline": None, "ratio": None,
                          "goal": None, "met": None}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
