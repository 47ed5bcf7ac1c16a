"""quorvel.Bridge against the real bridge and a simulated right Joy-Con."""
import asyncio
import json
import unittest

import quorvel
from rig import BRIDGE, TIMEOUT, Recording, Simulator, bridge_env, temporary_dir

# At 160 and 320 Hz, amplitude 0.6 is this frame; the quiet frame ends every rumble.
FRAME_AMP_0_6 = "00994066"
QUIET_FRAME = "00014040"
# A simulated "rotate z 90" gives this "yaw" per event (turning left: negative).
YAW_ROTATE_Z_90 = -1.3503


def start_up_done(line):
    """The simulator's line for the HOME light, the last step of a controller's start-up."""
    return line["t"] == "home"


class BridgeTestCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.workdir = temporary_dir()
        self.recording = Recording(f"python_client.{self.id().rsplit('.', 1)[-1]}")
        self.bridge = quorvel.Bridge(BRIDGE, env=bridge_env(self.workdir.name), strict=True,
                                     trace=self.recording)
        self.ready = await self.bridge.start(timeout=TIMEOUT)
        self.recording.attach(self.bridge.pid)
        self.simulators = []

    async def asyncTearDown(self):
        for simulator in self.simulators:
            await simulator.stop()
        await self.bridge.close()
        self.workdir.cleanup()

    async def simulator(self, *args):
        simulator = await Simulator.start(self.workdir.name, *args)
        self.simulators.append(simulator)
        return simulator

    async def within_timeout(self, future):
        return await asyncio.wait_for(future, TIMEOUT)


class ControlChannel(BridgeTestCase):
    async def test_ready_ping_unknown_display_and_quit(self):
        self.assertIsInstance(self.ready, quorvel.Ready)
        self.assertEqual(self.ready.pid, self.bridge.pid)
        pong = await asyncio.wait_for(self.bridge.ping(id=7), TIMEOUT)
        self.assertEqual(pong, quorvel.Pong(7))
        self.assertEqual(await asyncio.wait_for(self.bridge.ping(), TIMEOUT), quorvel.Pong(0))
        error = self.bridge.wait_for(quorvel.Error)
        self.bridge.send_line({"cmd": "PING", "id": 2})
        error = await self.within_timeout(error)
        self.assertEqual((error.id, error.msg), (2, "未知命令 PING"))
        # No X display here: the answer is all zeros, with the id back.
        display = await asyncio.wait_for(self.bridge.display_mm(id=4), TIMEOUT)
        self.assertEqual(display, quorvel.DisplayMm(4, 0, 0, 0, 0, 0, False))
        listed = await asyncio.wait_for(self.bridge.display_list(id=5), TIMEOUT)
        self.assertEqual(listed, quorvel.DisplayList(5, []))
        self.assertEqual(await self.bridge.quit(), 0)
        self.assertEqual(self.recording.sent()[-1], {"cmd": "quit"})

    async def test_commands_write_their_defaults(self):
        self.bridge.rumble()
        self.bridge.rumble_seq(seq=[(30, 160, 320, 0)], prio=5)
        self.bridge.lights(side="L")
        self.bridge.home_led()
        self.bridge.joy_find()
        self.bridge.asr_stop()
        stopped = self.bridge.wait_for(quorvel.TdListen)
        self.bridge.td_stop()
        await self.within_timeout(stopped)
        self.assertEqual(self.recording.sent(), [
            {"cmd": "rumble", "amp": 0.45, "ms": 70, "low": 160, "high": 320},
            {"cmd": "rumble_seq", "seq": [[30, 160, 320, 0]], "prio": 5, "force": False},
            {"cmd": "lights", "side": "L", "mask": 1},
            {"cmd": "home_led", "mode": "off"},
            {"cmd": "joy_find", "seconds": 3},
            {"cmd": "asr_stop"},
            {"cmd": "td_stop"},
        ])

    async def test_the_iterator_ends_with_the_bridge(self):
        seen = []
        self.bridge.on(None, seen.append)
        self.bridge.ping(id=1)
        self.bridge.send_line({"cmd": "quit"})
        kinds = [type(event) async for event in self.bridge]
        self.assertEqual(kinds[-1], quorvel.Pong)
        self.assertIn(quorvel.Ready, kinds)
        self.assertEqual(seen[-1], quorvel.Pong(1))


class Controllers(BridgeTestCase):
    async def test_a_simulated_joycon_by_callback_and_iterator(self):
        connections = []
        self.bridge.on("joy_conn", connections.append)
        first = self.bridge.wait_for(quorvel.Joy)
        simulator = await self.simulator("--side", "R", "--serial", "SIM-R")
        first = await self.within_timeout(first)
        self.assertEqual((first.side, first.id, first.b, first.bat), ("R", "SIM-R", 0, 4))
        await simulator.wait_for(start_up_done)
        self.assertEqual(connections, [quorvel.JoyConn("R", "SIM-R", "Joy-Con (R)", True)])

        events = self.bridge.events()
        simulator.command("press a zr")
        async for event in events:
            if isinstance(event, quorvel.Joy) and event.b:
                break
        self.assertEqual(event.buttons, ["A", "ZR"])
        self.assertTrue(event.held(quorvel.Button.ZR))

        moved = self.bridge.wait_for(quorvel.Joy, lambda joy: joy.rx != 0)
        simulator.command("stick right 1 0")
        moved = await self.within_timeout(moved)
        self.assertEqual((moved.rx, moved.ry, moved.lx), (1.0, 0.0, 0.0))

        self.bridge.rumble(side="R", amp=0.6, ms=60)
        frame = await simulator.wait_for(lambda line: line["t"] == "rumble")
        self.assertEqual(frame["frame"], FRAME_AMP_0_6)
        await simulator.wait_for(lambda line: line.get("frame") == QUIET_FRAME)

        gone = self.bridge.wait_for(quorvel.JoyConn, lambda conn: not conn.connected)
        simulator.command("disconnect")
        gone = await self.within_timeout(gone)
        self.assertEqual(gone.id, "SIM-R")

    async def test_the_gyro_stream_is_renewed_until_stopped(self):
        # A bridge of its own that renews every 0.3 s instead of every 15 s.
        await self.bridge.quit()
        self.recording = Recording("python_client.gyro_renewal")
        self.bridge = quorvel.Bridge(BRIDGE, env=bridge_env(self.workdir.name), renew_gyro=0.3,
                                     trace=self.recording)
        await self.bridge.start(timeout=TIMEOUT)
        self.recording.attach(self.bridge.pid)
        simulator = await self.simulator("--side", "R", "--serial", "SIM-R")
        await simulator.wait_for(start_up_done)
        simulator.command("rotate z 90")
        gyro = self.bridge.wait_for(quorvel.JoyGyro, lambda e: e.yaw < -1)
        self.bridge.imu_stream(side="R", on=True)
        gyro = await self.within_timeout(gyro)
        self.assertAlmostEqual(gyro.yaw, YAW_ROTATE_Z_90, places=2)
        await asyncio.sleep(1.0)
        on = {"cmd": "imu_stream", "side": "R", "on": True}
        renewals = self.recording.sent().count(on)
        self.assertGreaterEqual(renewals, 3)  # the first and at least two renewals
        self.bridge.imu_stream(side="R", on=False)
        await asyncio.sleep(0.7)
        self.assertEqual(self.recording.sent().count(on), renewals)
        self.assertEqual(self.recording.sent()[-1], {"cmd": "imu_stream", "side": "R", "on": False})


if __name__ == "__main__":
    unittest.main()
