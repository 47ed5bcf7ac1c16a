"""quorvel.Bridge against the real bridge and simulated Joy-Cons."""
import asyncio
import os
import signal
import time
import unittest

import quorvel
from rig import BRIDGE, TIMEOUT, Recording, Simulator, bridge_env, temporary_dir, write_script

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
        self.assertEqual(kinds, [quorvel.Pong])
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


class GyroStreamsPerSide(BridgeTestCase):
    async def test_all_then_right_off_keeps_left_on_through_renewals(self):
        # A bridge of its own that renews every 0.3 s.
        await self.bridge.quit()
        self.recording = Recording("python_client.gyro_per_side")
        self.bridge = quorvel.Bridge(BRIDGE, env=bridge_env(self.workdir.name), renew_gyro=0.3,
                                     trace=self.recording)
        await self.bridge.start(timeout=TIMEOUT)
        self.recording.attach(self.bridge.pid)
        for side in ("L", "R"):
            first = self.bridge.wait_for(quorvel.Joy, lambda joy, side=side: joy.side == side)
            await self.simulator("--side", side, "--serial", "SIM-" + side)
            await self.within_timeout(first)
        both = {"L": self.bridge.wait_for(quorvel.JoyGyro, lambda e: e.side == "L"),
                "R": self.bridge.wait_for(quorvel.JoyGyro, lambda e: e.side == "R")}
        self.bridge.imu_stream(on=True)
        for future in both.values():
            await self.within_timeout(future)
        self.bridge.imu_stream(side="R", on=False)
        # The bridge handles lines in order: nothing of R's stream follows this pong.
        await self.within_timeout(self.bridge.ping(id=1))
        counts = {"L": 0, "R": 0}
        off = self.bridge.on(quorvel.JoyGyro, lambda e: counts.__setitem__(e.side, counts[e.side] + 1))
        await asyncio.sleep(2.5)
        off()
        sent = self.recording.sent()
        stopped = sent.index({"cmd": "imu_stream", "side": "R", "on": False})
        renewals = [line for line in sent[stopped + 1:] if line["cmd"] == "imu_stream"]
        print(f"\ngyro events in 2.5 s after all on, R off: {counts}; "
              f"{len(renewals)} renewals, sides {sorted({line['side'] for line in renewals})}")
        self.assertEqual(counts["R"], 0)
        self.assertGreater(counts["L"], 100)  # a report every 15 ms
        self.assertGreaterEqual(len(renewals), 5)
        self.assertEqual(renewals[0], {"cmd": "imu_stream", "side": "L", "on": True})
        self.assertTrue(all(line == renewals[0] for line in renewals))


class StartUp(unittest.IsolatedAsyncioTestCase):
    async def test_failures_before_ready_are_bridge_errors_with_the_reason(self):
        with temporary_dir() as workdir:
            silent = write_script(workdir, "silent-bridge", "exec sleep 30")
            cases = [
                # program, args, its status, the words BridgeError must carry
                (BRIDGE, ["--strcit"], 2, "unrecognized option '--strcit'"),
                (os.path.join(workdir, "no-such-bridge"), [], None, "No such file or directory"),
                (silent, [], -signal.SIGKILL, 'did not say "ready" within 0.5 s'),
            ]
            for program, args, status, words in cases:
                with self.subTest(program=os.path.basename(program), args=args):
                    bridge = quorvel.Bridge(program, args=args, env=bridge_env(workdir),
                                            stderr=None)
                    with self.assertRaises(quorvel.BridgeError) as raised:
                        await bridge.start(timeout=0.5)
                    self.assertIn(words, str(raised.exception))
                    self.assertEqual(raised.exception.status, status)
                    await bridge.close()

    async def test_odd_lines_are_skipped_and_the_bridge_still_answers(self):
        odd = ['{"x":1}', '{"t":["joy"]}', '{"t":"pong","id":[1]}', '{"t":"pong","id":"1"}',
               "not json", "[1]", '{"t":"joy","side":"R"}']
        unknown = ['{"t":"exit"}', '{"t":"newer_event","x":1}']
        with temporary_dir() as workdir:
            lines = " ".join(f"'{line}'" for line in odd + unknown)
            program = write_script(workdir, "chatty-bridge",
                                   f'printf "%s\\n" {lines}; exec "{BRIDGE}" "$@"')
            bridge = quorvel.Bridge(program, env=bridge_env(workdir))
            events = bridge.events()
            await bridge.start(timeout=TIMEOUT)
            self.assertEqual(await asyncio.wait_for(bridge.ping(id=1), TIMEOUT), quorvel.Pong(1))
            self.assertEqual(bridge.skipped_lines, len(odd))
            self.assertEqual(await bridge.quit(), 0)
            seen = [event async for event in events]
            self.assertEqual([type(event) for event in seen],
                             [quorvel.Unknown, quorvel.Unknown, quorvel.Ready, quorvel.Pong])
            self.assertEqual([event.t for event in seen[:2]], ["exit", "newer_event"])

    async def test_the_bridge_s_standard_error_by_callback(self):
        lines = []
        with temporary_dir() as workdir:
            bridge = quorvel.Bridge(BRIDGE, args=["--log-level", "debug"],
                                    env=bridge_env(workdir), stderr=lines.append)
            await bridge.start(timeout=TIMEOUT)
            await asyncio.wait_for(bridge.ping(id=3), TIMEOUT)
            await bridge.quit()
        self.assertTrue(any('{"cmd":"ping","id":3}' in line for line in lines), lines)
        self.assertEqual(bridge.stderr_lines, lines[-20:])


class Requests(BridgeTestCase):
    async def test_ids_the_bridge_cannot_echo_are_refused_at_the_call(self):
        for bad in (1.5, "7", 2**63, -2**63 - 1, True, None):
            with self.subTest(id=bad):
                with self.assertRaises(ValueError):
                    self.bridge.ping(id=bad)
                with self.assertRaises(ValueError):
                    self.bridge.display_mm(id=bad)
        for edge in (2**63 - 1, -2**63):
            pong = await self.within_timeout(self.bridge.ping(id=edge))
            self.assertEqual(pong, quorvel.Pong(edge))

    async def test_everything_pending_fails_at_once_when_the_bridge_ends(self):
        waiting = [self.bridge.wait_for(quorvel.Joy)]
        self.bridge.send_line({"cmd": "quit"})
        waiting += [self.bridge.ping(id=5), self.bridge.display_mm(id=6)]  # behind the quit
        began = time.monotonic()
        for future in waiting:
            with self.assertRaises(quorvel.BridgeError) as raised:
                await self.within_timeout(future)
            self.assertEqual(raised.exception.status, 0)
        self.assertLess(time.monotonic() - began, 1.0)
        # And everything asked afterwards, at once.
        with self.assertRaisesRegex(quorvel.BridgeError, "exit status 0"):
            await self.bridge.ping(id=7)
        with self.assertRaises(quorvel.BridgeError):
            await self.bridge.wait_for(quorvel.Pong)
        with self.assertRaises(quorvel.BridgeError):
            self.bridge.rumble()
        self.assertEqual([event async for event in self.bridge], [])
        self.assertEqual(await self.bridge.quit(), 0)

    async def test_a_killed_bridge_fails_what_waits_with_its_signal(self):
        waiting = self.bridge.wait_for(quorvel.Joy)
        os.kill(self.bridge.pid, signal.SIGKILL)
        with self.assertRaises(quorvel.BridgeError) as raised:
            await self.within_timeout(waiting)
        self.assertEqual(raised.exception.status, -signal.SIGKILL)

    async def test_wait_for_gives_up_at_its_timeout(self):
        began = time.monotonic()
        with self.assertRaises(asyncio.TimeoutError):
            await self.bridge.wait_for(quorvel.Joy, timeout=0.2)
        self.assertLess(time.monotonic() - began, 1.0)
        self.assertEqual(await self.within_timeout(self.bridge.ping(id=2)), quorvel.Pong(2))


class Iterators(BridgeTestCase):
    async def test_each_iterator_sees_what_comes_after_it_is_made(self):
        early = self.bridge.events()
        await self.within_timeout(self.bridge.ping(id=1))
        late = self.bridge.events()
        await self.within_timeout(self.bridge.ping(id=2))
        self.bridge.send_line({"cmd": "quit"})
        self.assertEqual([event async for event in early], [quorvel.Pong(1), quorvel.Pong(2)])
        self.assertEqual([event async for event in late], [quorvel.Pong(2)])

    async def test_an_iterator_read_too_slowly_counts_what_it_lost(self):
        await self.bridge.quit()
        self.bridge = quorvel.Bridge(BRIDGE, env=bridge_env(self.workdir.name), queue_length=3)
        await self.bridge.start(timeout=TIMEOUT)
        events = self.bridge.events()
        for id in range(10):
            self.bridge.ping(id=id)
        await self.within_timeout(self.bridge.wait_for(quorvel.Pong, lambda pong: pong.id == 9))
        self.assertEqual(await events.__anext__(), quorvel.Pong(0))
        await self.within_timeout(self.bridge.ping(id=10))  # room again: this one is kept
        self.bridge.send_line({"cmd": "quit"})
        self.assertEqual([event async for event in events],
                         [quorvel.Pong(1), quorvel.Pong(2), quorvel.EventsLost(7),
                          quorvel.Pong(10)])


if __name__ == "__main__":
    unittest.main()
