#!/usr/bin/env python3
"""A small parent application for the Quorvel bridge (Python 3, standard library only).

    examples/parent_app.py [--bridge PATH] [--port N] [--dev] [--log-level LEVEL]

It starts the bridge, waits for "ready", lists the controllers as they come and go, prints the
buttons pressed, moves a cursor with the controllers' motion ("joy_gyro"), rumbles a controller
when its A or B is pressed, answers every datagram of the phone app with "ack <text>" and quits
when HOME (or Ctrl+C) is pressed. Try it without hardware:

    QUORVEL_BRIDGE_VHID=/tmp/quorvel.sock examples/parent_app.py --dev --log-level info
    quorvel-joycon-sim --socket /tmp/quorvel.sock --side R     # then: press a, rotate z -90

While developing, --dev starts the bridge in strict mode: a command it accepted but that is
most likely wrong is answered with a "warning" event, printed here, and every notice carries a
"code" to match instead of its Chinese text. --log-level shows the bridge's own diagnostics on
standard error. Leave both off in production.
"""
import argparse
import asyncio
import json

# Bits of "b" (docs/protocol.md, "Buttons"). SL and SR sit in each Joy-Con's own byte.
BUTTONS = {
    0: "Y", 1: "X", 2: "B", 3: "A", 4: "SR", 5: "SL", 6: "R", 7: "ZR",
    8: "Minus", 9: "Plus", 10: "RStick", 11: "LStick", 12: "Home", 13: "Capture",
    16: "Down", 17: "Up", 18: "Right", 19: "Left", 20: "SR", 21: "SL", 22: "L", 23: "ZL",
}
GAIN = 20.0           # cursor pixels per degree turned
GYRO_RENEW_S = 15     # an "imu_stream" lasts 20 s; ask again before it ends


def button_names(bits):
    return [name for bit, name in BUTTONS.items() if bits & (1 << bit)]


class ParentApp:
    def __init__(self, bridge):
        self.bridge = bridge
        self.controllers = {}     # (side, id) -> name
        self.held = {}            # (side, id) -> buttons last seen
        self.screen = (1920, 1080)
        self.cursor = [960.0, 540.0]
        self.shown = (960, 540)

    def send(self, **command):
        self.bridge.stdin.write((json.dumps(command) + "\n").encode())

    async def events(self):
        while line := await self.bridge.stdout.readline():
            yield json.loads(line)

    async def run(self, port):
        events = self.events()
        async for event in events:
            if event["t"] == "ready":
                print(f"bridge {event['version']} ready, pid {event['pid']}", flush=True)
                break
        self.send(cmd="joy_list")
        self.send(cmd="display_mm", id=1)
        self.send(cmd="td_start", port=port, name="Quorvel example")
        renew = asyncio.create_task(self.renew_gyro())
        try:
            async for event in events:
                if self.handle(event) == "quit":
                    break
        finally:
            renew.cancel()
        self.send(cmd="quit")
        await self.bridge.stdin.drain()
        return await self.bridge.wait()

    async def renew_gyro(self):
        while True:
            await asyncio.sleep(GYRO_RENEW_S)
            self.send(cmd="imu_stream", on=True)

    def handle(self, event):
        kind = event["t"]
        key = (event.get("side"), event.get("id"))
        if kind == "joy_conn":
            if event["connected"]:
                if key not in self.controllers:
                    self.controllers[key] = event["name"]
                    self.send(cmd="imu_stream", side=event["side"], on=True)
            else:
                self.controllers.pop(key, None)
                self.held.pop(key, None)
            listed = ", ".join(f"{side} {cid} ({name})" for (side, cid), name in
                               sorted(self.controllers.items()))
            print(f"controllers: {listed or 'none'}", flush=True)
        elif kind == "joy":
            pressed = event["b"] & ~self.held.get(key, 0)
            self.held[key] = event["b"]
            if pressed:
                names = button_names(pressed)
                print(f"{key[0]} {key[1]} pressed {' '.join(names)}", flush=True)
                if "A" in names or "B" in names:
                    self.send(cmd="rumble", side=event["side"], amp=0.6, ms=120)
                if "Home" in names:
                    return "quit"
        elif kind == "joy_gyro":
            self.move_cursor(event["yaw"], event["pitch"])
        elif kind == "display_mm" and event["ptw"] > 0:
            self.screen = (event["ptw"], event["pth"])
        elif kind == "td_listen" and event["ok"]:
            print(f"phone port {event['port']}", flush=True)
        elif kind == "td_pkt":
            print(f"phone {event['ep']} says {event['d']}", flush=True)
            self.send(cmd="td_send", ep=event["ep"], d="ack " + event["d"])
        elif kind == "warning":  # strict mode only
            print(f"bridge warning on {event['cmd']}: {event['msg']}", flush=True)
        elif kind in ("log", "error"):
            code = f" [{event['code']}]" if "code" in event else ""  # strict mode only
            print(f"bridge {kind}{code}: {event['msg']}", flush=True)
        return None

    def move_cursor(self, yaw, pitch):
        # Turning right gives positive yaw; tilting gives pitch. Clamp to the screen.
        width, height = self.screen
        self.cursor[0] = min(max(self.cursor[0] + yaw * GAIN, 0), width - 1)
        self.cursor[1] = min(max(self.cursor[1] - pitch * GAIN, 0), height - 1)
        shown = (round(self.cursor[0]), round(self.cursor[1]))
        if abs(shown[0] - self.shown[0]) + abs(shown[1] - self.shown[1]) >= 50:
            self.shown = shown
            print(f"cursor {shown[0]} {shown[1]}", flush=True)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bridge", default="quorvel-bridge", help="the bridge program")
    parser.add_argument("--port", type=int, default=47650, help="UDP port for the phone (0: any)")
    parser.add_argument("--dev", action="store_true",
                        help="strict mode: warnings for likely mistakes, codes on notices")
    parser.add_argument("--log-level", choices=["error", "warning", "info", "debug"],
                        help="the bridge's diagnostics on standard error")
    args = parser.parse_args()
    bridge_args = (["--strict"] if args.dev else []) + (
        ["--log-level", args.log_level] if args.log_level else [])
    bridge = await asyncio.create_subprocess_exec(
        args.bridge, *bridge_args, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
        limit=1 << 20)  # a datagram's text can make a long line
    status = await ParentApp(bridge).run(args.port)
    print(f"bridge exited with status {status}", flush=True)
    return status


if __name__ == "__main__":
    try:
        raise SystemExit(asyncio.run(main()))
    except KeyboardInterrupt:
        pass
