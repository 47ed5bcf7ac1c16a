#!/usr/bin/env python3
"""A small parent application for the Quorvel bridge, on the quorvel client (clients/python).

    examples/parent_app.py [--bridge PATH] [--port N] [--dev] [--log-level LEVEL]

It starts the bridge, waits for "ready", lists the controllers as they come and go, prints the
buttons pressed, moves a cursor with the controllers' motion ("joy_gyro"), rumbles a controller
when its A or B is pressed, answers every datagram of the phone app with "ack <text>" and quits
when HOME (or Ctrl+C) is pressed. --dev is the development mode: the bridge runs strict and its
warnings about this program's commands are printed, and every notice carries a stable "code";
--log-level shows the bridge's own diagnostics on standard error. --bridge names the bridge
when it is not on the PATH; try it without hardware from the source tree, once `make check` has
built build/:

    QUORVEL_BRIDGE_VHID=/tmp/quorvel.sock examples/parent_app.py --bridge build/quorvel-bridge --dev --log-level info
    build/quorvel-joycon-sim --socket /tmp/quorvel.sock --side R     # then: press a, rotate z -90
"""
import argparse
import asyncio
import os
import sys

try:
    import quorvel
except ImportError:  # run from the source tree, the client not installed
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients",
                                    "python"))
    import quorvel

GAIN = 20.0  # cursor pixels per degree turned


class ParentApp:
    def __init__(self, bridge):
        self.bridge = bridge
        self.controllers = {}  # (side, id) -> name
        self.held = {}  # (side, id) -> buttons last seen
        self.screen = (1920, 1080)
        self.cursor = [960.0, 540.0]
        self.shown = (960, 540)
        self.done = asyncio.Event()
        bridge.on(quorvel.JoyConn, self.connection)
        bridge.on(quorvel.Joy, self.buttons)
        bridge.on(quorvel.JoyGyro, lambda gyro: self.move_cursor(gyro.yaw, gyro.pitch))
        bridge.on(quorvel.TdPkt, self.datagram)
        bridge.on(quorvel.Log, lambda log: print(f"bridge log: {log.msg}", flush=True))
        bridge.on(quorvel.CommandWarning, lambda w: print(f"bridge warning: {w.cmd}: {w.msg}", flush=True))
        bridge.on(quorvel.Error, lambda error: print(f"bridge error: {error.msg}", flush=True))

    async def run(self, port):
        ready = self.bridge.ready
        print(f"bridge {ready.version} ready, pid {ready.pid}", flush=True)
        self.bridge.joy_list()
        listening = self.bridge.wait_for(quorvel.TdListen)
        self.bridge.td_start(port=port, name="Quorvel example")
        display = await self.bridge.display_mm(id=1)
        if display.ptw > 0:
            self.screen = (int(display.ptw), int(display.pth))
        listening = await listening
        if listening.ok:
            print(f"phone port {listening.port}", flush=True)
        await self.done.wait()
        return await self.bridge.quit()

    def connection(self, conn):
        key = (conn.side, conn.id)
        if conn.connected:
            if key not in self.controllers:
                self.controllers[key] = conn.name
                # The client renews the 20 s stream for as long as it is wanted.
                self.bridge.imu_stream(side=conn.side, on=True)
        else:
            self.controllers.pop(key, None)
            self.held.pop(key, None)
        listed = ", ".join(f"{side} {cid} ({name})" for (side, cid), name in
                           sorted(self.controllers.items()))
        print(f"controllers: {listed or 'none'}", flush=True)

    def buttons(self, joy):
        key = (joy.side, joy.id)
        pressed = joy.b & ~self.held.get(key, 0)
        self.held[key] = joy.b
        if not pressed:
            return
        names = quorvel.button_names(pressed)
        print(f"{joy.side} {joy.id} pressed {' '.join(names)}", flush=True)
        if pressed & (quorvel.Button.A | quorvel.Button.B):
            self.bridge.rumble(side=joy.side, amp=0.6, ms=120)
        if pressed & quorvel.Button.HOME:
            self.done.set()

    def datagram(self, packet):
        print(f"phone {packet.ep} says {packet.d}", flush=True)
        self.bridge.td_send(ep=packet.ep, d="ack " + packet.d)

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
    parser.add_argument("--bridge", default="quorvel-bridge",
                        help="the bridge program: its path, or its name on the PATH")
    parser.add_argument("--port", type=int, default=47650, help="UDP port for the phone (0: any)")
    parser.add_argument("--dev", action="store_true",
                        help="development mode: strict bridge, its warnings printed")
    parser.add_argument("--log-level", choices=["error", "warning", "info", "debug"],
                        help="the bridge's diagnostics on standard error")
    args = parser.parse_args()
    diagnostics = ["--log-level", args.log_level] if args.log_level else []
    bridge = quorvel.Bridge(args.bridge, args=diagnostics, strict=args.dev)
    try:
        await bridge.start()
    except quorvel.BridgeError as error:
        sys.exit(f"parent_app: {error}")
    try:
        status = await ParentApp(bridge).run(args.port)
    finally:
        await bridge.close()
    print(f"bridge exited with status {status}", flush=True)
    return status


if __name__ == "__main__":
    try:
        raise SystemExit(asyncio.run(main()))
    except KeyboardInterrupt:
        pass
