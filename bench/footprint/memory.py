"""Figure 6: resident size of the real bridge (VmRSS, and its peak VmHWM, from /proc) idle, with
four streaming controllers, and through a steady datagram load from several loopback peers,
sampled every second: after the first seconds it must not grow.

QUORVEL_BENCH_LOAD_SECONDS sets the length of the datagram load (default 60) for a quick run.
"""
import json
import os
import socket
import sys
import time

from bridge_rig import Bridge, connect, log

CONTROLLERS = 4
SENDERS = 4
RATE = 5000  # datagrams per second from all senders together, far below the lossless rate
BATCH_PERIOD = 0.004  # with RATE and SENDERS: five datagrams per sender per batch
DATAGRAM_BYTES = 200
SETTLE = 2.0
CONTROLLER_SETTLE = 5.0
REFERENCE_AT = 10.0  # seconds into the load; growth is measured from here to the end
GROWTH_ALLOWANCE_KB = 512  # allocator and page noise; a leak per datagram is far larger
SAMPLE_PERIOD = 1.0
ARRIVAL_WAIT = 5.0  # after the load, for the last "td_pkt" lines to be read


def load_seconds():
    return float(os.environ.get("QUORVEL_BENCH_LOAD_SECONDS", "60"))


def mb(kb):
    return f"{kb / 1024:.2f} MB"


def row(figure, bridge, goal=None, met=None):
    print(json.dumps({"figure": figure, "bridge": bridge, "baseline": None, "ratio": None,
                      "goal": goal, "met": met}), flush=True)


def gaze_datagram(sender, n):
    text = json.dumps({"seq": n, "sender": sender, "gaze": [0.5123, -0.1337], "blink": False})
    return text.ljust(DATAGRAM_BYTES).encode()


def datagram_load(bridge, port, seconds):
    """Sends RATE datagrams per second from SENDERS loopback sockets to the bridge for `seconds`,
    sampling its memory every second. Returns [(seconds into the load, VmRSS kB)], the
    datagrams sent and the final VmHWM."""
    senders = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(SENDERS)]
    for sender in senders:
        sender.bind(("127.0.0.1", 0))
    target = ("127.0.0.1", port)
    per_batch = max(1, round(RATE * BATCH_PERIOD / SENDERS))
    limit = int(RATE * seconds) + per_batch * SENDERS  # a bound on the count as well as time
    samples, sent = [], 0
    start = time.monotonic()
    due = start
    next_sample = start + SAMPLE_PERIOD
    while time.monotonic() - start < seconds and sent < limit:
        for index, sender in enumerate(senders):
            for _ in range(per_batch):
                sender.sendto(gaze_datagram(index, sent), target)
                sent += 1
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - start, bridge.memory_kb()[0]))
            next_sample += SAMPLE_PERIOD
        due += BATCH_PERIOD
        time.sleep(max(0.0, due - time.monotonic()))
    for sender in senders:
        sender.close()
    time.sleep(SAMPLE_PERIOD)  # what is queued reaches stdout
    rss, hwm = bridge.memory_kb()
    samples.append((time.monotonic() - start, rss))
    return samples, sent, hwm


def wait_for_packets(bridge, count):
    """The "td_pkt" lines read once `count` have come, or when ARRIVAL_WAIT has passed."""
    deadline = time.monotonic() + ARRIVAL_WAIT
    while bridge.packets < count and time.monotonic() < deadline:
        time.sleep(0.05)
    return bridge.packets


def main():
    binary = sys.argv[1]
    seconds = load_seconds()
    with Bridge(binary) as bridge:
        time.sleep(SETTLE)
        rss, hwm = bridge.memory_kb()
        row("6a Resident size, idle", f"{mb(rss)} (peak {mb(hwm)})")

        controllers = [connect(bridge, f"bench-mem-{i}") for i in range(CONTROLLERS)]
        for controller in controllers:
            controller.start_streaming()
        time.sleep(CONTROLLER_SETTLE)
        rss, hwm = bridge.memory_kb()
        row("6b Resident size, 4 streaming controllers", f"{mb(rss)} (peak {mb(hwm)})")

        bridge.send({"cmd": "td_start", "port": 0, "name": "Bench"})
        port = bridge.wait_for("td_listen", lambda event: event.get("ok") is True)["port"]
        samples, sent, hwm = datagram_load(bridge, port, seconds)
        arrived = wait_for_packets(bridge, sent)
        for controller in controllers:
            controller.close()

    reference_at = min(REFERENCE_AT, seconds / 2)
    reference = next(kb for at, kb in samples if at >= reference_at)
    end = samples[-1][1]
    log("memory: VmRSS during the load (s: MB): " +
        ", ".join(f"{at:.0f}: {kb / 1024:.2f}" for at, kb in samples))
    log(f"memory: {sent} datagrams sent ({sent / seconds:,.0f}/s), {arrived} \"td_pkt\" "
        "lines read")
    # A bridge that stopped receiving would hold its memory flat too: every datagram must arrive.
    row(f"6c Resident size after {seconds:.0f} s of datagram load ({RATE:,}/s, {SENDERS} peers)",
        f"{mb(end)} (at {reference_at:.0f} s: {mb(reference)}; peak {mb(hwm)}; "
        f"{arrived} of {sent} datagrams arrived)",
        f"end <= at {reference_at:.0f} s + {GROWTH_ALLOWANCE_KB} kB, all arrived",
        end <= reference + GROWTH_ALLOWANCE_KB and arrived == sent)
    return 0


if __name__ == "__main__":
    sys.exit(main())
