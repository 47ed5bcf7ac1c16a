"""Figure 5: idle cost, as wake-ups of the real bridge: voluntary context switches summed over
all its threads (from /proc), per thread role, over a quiet window.

  a) no controller, the receiver stopped: discovery runs (hidraw and the virtual HID socket)
     with nothing to find. Goal: no wake-up at all.
  b) one controller that went silent after it was taken in: every 3 s the watchdog finds it
     quiet and begins a start-up round again. Measured over whole watchdog periods, once the
     round it was taken in has ended. Goal: at most 10 per period.
  c) one controller streaming full reports every 15 ms. Goal: at most 1.01 wake-ups per
     report.
"""
import json
import sys
import time

from bridge_rig import Bridge, connect, log, wake_ups

WINDOW = 10.0
WATCHDOG_PERIOD = 3.0
# The silent case spans whole watchdog periods, so that it holds the same number of firings
# whatever their phase.
SILENT_PERIODS = 4
SETTLE = 2.0  # after "ready", before the window opens
LIVE_BEFORE_SILENCE = 1.0
# A streaming controller rests after 3 s of stillness, which is one event: past it, nothing
# changes and no event is written. The window also waits for the start-up round to be over.
STREAM_SETTLE = 4.0
# The round the controller was taken in tries each of its subcommands five times (it did talk
# in that round), some 5.3 s in all; a quiet spell this long shows that round is over.
ROUND_OVER_QUIET = 1.0
# Goals. A silent controller's floor is the watchdog's own firing plus the one subcommand of
# a round that it answers nothing in; a streaming one's is each report's own wake-up plus the
# watchdog's few.
SILENT_GOAL = 10
STREAMING_GOAL = 1.01


def breakdown(by_role):
    return ", ".join(f"{role} {count}" for role, count in sorted(by_role.items()))


def row(figure, bridge, goal, met):
    print(json.dumps({"figure": figure, "bridge": bridge, "baseline": None, "ratio": None,
                      "goal": goal, "met": met}), flush=True)


def no_controller(binary):
    with Bridge(binary) as bridge:
        time.sleep(SETTLE)
        by_role = wake_ups(bridge, WINDOW)
    total = sum(by_role.values())
    row("5a Idle wake-ups, no controller, receiver stopped, 10 s",
        f"{total} ({breakdown(by_role)})", "0", total == 0)


def silent_controller(binary):
    with Bridge(binary) as bridge:
        controller = connect(bridge, "bench-silent")
        controller.start_streaming()
        time.sleep(LIVE_BEFORE_SILENCE)
        controller.stop_streaming()
        wait_for_watchdog_round(controller)
        time.sleep(WATCHDOG_PERIOD / 2)  # the window opens between two rounds
        first = len(controller.received)
        by_role = wake_ups(bridge, SILENT_PERIODS * WATCHDOG_PERIOD)
        arrivals = controller.received[first:]
        controller.close()
    total = sum(by_role.values())
    per_period = total / SILENT_PERIODS
    log(f"idle_cost: silent controller: {len(arrivals)} output reports in {SILENT_PERIODS} "
        f"watchdog periods ({len(arrivals) / SILENT_PERIODS:.1f} per period), "
        f"{burst_span_ms(arrivals):.0f} ms from first to last within a period")
    row("5b Idle wake-ups, one silent controller, per 3 s watchdog period",
        f"{per_period:.1f} ({breakdown(by_role)} in {SILENT_PERIODS} periods)",
        f"<= {SILENT_GOAL}", per_period <= SILENT_GOAL)


def wait_for_quiet(controller, deadline):
    """Until the bridge has sent the controller nothing for ROUND_OVER_QUIET: the retries of
    the round it was taken in are over."""
    while not controller.received or \
            time.monotonic() - controller.received[-1] < ROUND_OVER_QUIET:
        if time.monotonic() > deadline:
            raise RuntimeError("the bridge never stopped sending to the controller")
        time.sleep(0.05)


def wait_for_watchdog_round(controller):
    """Until the first round the watchdog begins after the retries of the first round are over:
    the first output report after the quiet."""
    deadline = time.monotonic() + 5 * WATCHDOG_PERIOD
    wait_for_quiet(controller, deadline)
    seen = len(controller.received)
    while len(controller.received) == seen:
        if time.monotonic() > deadline:
            raise RuntimeError("the bridge never began a start-up round again")
        time.sleep(0.05)


def burst_span_ms(arrivals):
    """The longest run of output reports closer together than a watchdog period: the start-up
    sequence going out tick by tick."""
    longest, start = 0.0, None
    for previous, current in zip([None] + arrivals, arrivals):
        if previous is None or current - previous > WATCHDOG_PERIOD / 2:
            start = current
        longest = max(longest, current - start)
    return longest * 1000


def streaming_controller(binary):
    with Bridge(binary) as bridge:
        controller = connect(bridge, "bench-streaming")
        controller.start_streaming()
        time.sleep(STREAM_SETTLE)
        # It streams but answers nothing: the start-up round's retries take some 6 s.
        wait_for_quiet(controller, time.monotonic() + 5 * WATCHDOG_PERIOD)
        sent_before = controller.sent
        by_role = wake_ups(bridge, WINDOW)
        reports = controller.sent - sent_before
        controller.close()
    total = sum(by_role.values())
    per_report = total / reports if reports else float("inf")
    log(f"idle_cost: streaming controller: {reports} reports in {WINDOW:.0f} s "
        f"(one every {WINDOW / reports * 1000:.1f} ms)" if reports else "no reports sent")
    row("5c Idle wake-ups, one streaming controller, per report",
        f"{per_report:.3f} ({total} in {reports} reports: {breakdown(by_role)})",
        f"<= {STREAMING_GOAL}", per_report <= STREAMING_GOAL)


def main():
    binary = sys.argv[1]
    no_controller(binary)
    silent_controller(binary)
    streaming_controller(binary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
