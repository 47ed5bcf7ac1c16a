"""quorvel.Bridge: starts the bridge, sends its commands and hands out its events (asyncio)."""
import asyncio
import collections
import inspect
import json
import logging

from .events import DisplayMm, Pong, Ready, parse_event

_log = logging.getLogger("quorvel")

# An "imu_stream" with on=True lasts 20 s; it is sent again this often while wanted.
GYRO_RENEW_S = 15.0
# A datagram's text can make a long line.
LINE_LIMIT_BYTES = 4 << 20
# Events kept for the async iterator; beyond this the oldest are dropped (a parent that only
# uses callbacks never reads them).
QUEUE_LENGTH = 4096


class BridgeError(Exception):
    """The bridge could not be started or ended before it said "ready"."""


class Bridge:
    """One bridge process.

        async with Bridge() as bridge:           # started, "ready" seen
            bridge.on("joy", print)              # by callback (a coroutine function is fine)
            bridge.imu_stream(side="R", on=True)  # renewed every 15 s until on=False
            async for event in bridge:           # or as an async iterator
                ...
        # leaving the block sends "quit"

    Commands are methods with keyword arguments and the bridge's defaults; they write the line
    at once. ping(), display_mm() and display_list() return a future of their answer."""

    def __init__(self, program="quorvel-bridge", *, args=(), env=None, strict=False,
                 renew_gyro=GYRO_RENEW_S, trace=None):
        """strict: pass --strict (warnings for likely mistakes: use it while developing).
        renew_gyro: seconds between renewals of a wanted gyro stream (None: no renewal).
        trace(direction, line): called with "in" for every line sent, "out" for every line read."""
        self.program = program
        self.args = list(args) + (["--strict"] if strict else [])
        self.env = env
        self.renew_gyro = renew_gyro
        self.trace = trace
        self.ready = None
        self._process = None
        self._reader = None
        self._renewer = None
        self._callbacks = []
        self._waiters = []
        self._answers = collections.defaultdict(collections.deque)  # ("pong", id) -> futures
        self._queue = collections.deque(maxlen=QUEUE_LENGTH)
        self._queued = asyncio.Event()
        self._ended = False
        self._streams = {}  # side (None: all) -> the imu_stream command to renew

    # -- life -------------------------------------------------------------------------------

    async def start(self, timeout=10.0):
        """Starts the bridge and waits for "ready"; returns it."""
        self._process = await asyncio.create_subprocess_exec(
            self.program, *self.args, stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE, env=self.env, limit=LINE_LIMIT_BYTES)
        self._reader = asyncio.ensure_future(self._read())
        try:
            self.ready = await asyncio.wait_for(self.wait_for(Ready), timeout)
        except (asyncio.TimeoutError, BridgeError) as error:
            self._process.kill()
            await self._process.wait()
            raise BridgeError(f"{self.program} did not say ready: {error!r}") from None
        if self.renew_gyro:
            self._renewer = asyncio.ensure_future(self._renew())
        return self.ready

    @property
    def pid(self):
        return self._process.pid if self._process else None

    async def quit(self, timeout=5.0):
        """Sends "quit" (the controllers are shut down) and returns the exit status."""
        self._stop_renewing()
        if self._process.returncode is None and not self._process.stdin.is_closing():
            self._send("quit")
            try:
                await self._process.stdin.drain()
            except ConnectionError:
                pass
        try:
            status = await asyncio.wait_for(self._process.wait(), timeout)
        except asyncio.TimeoutError:
            self._process.kill()
            status = await self._process.wait()
        await self._reader
        return status

    async def close(self):
        """Ends the bridge if it still runs."""
        if self._process is not None:
            await self.quit()

    async def __aenter__(self):
        await self.start()
        return self

    async def __aexit__(self, *exc):
        await self.close()

    # -- events -----------------------------------------------------------------------------

    def on(self, kind, callback):
        """callback(event) for every event of kind: a "t" ("joy"), an event class (Joy) or None
        for all. Returns a function that removes it."""
        entry = (kind, callback)
        self._callbacks.append(entry)
        return lambda: self._callbacks.remove(entry)

    def wait_for(self, kind, accept=None) -> asyncio.Future:
        """A future of the next event of kind (as for on()) for which accept(event) is true.
        It watches from this call on, so ask before doing what makes the event come."""
        future = asyncio.get_running_loop().create_future()
        entry = (kind, accept, future)
        self._waiters.append(entry)
        future.add_done_callback(lambda _: entry in self._waiters and self._waiters.remove(entry))
        if self._ended:
            future.set_exception(BridgeError("the bridge ended"))
        return future

    def __aiter__(self):
        return self.events()

    async def events(self):
        """Every event from now on (and the last QUEUE_LENGTH before), until the bridge ends."""
        while True:
            while self._queue:
                yield self._queue.popleft()
            if self._ended:
                return
            self._queued.clear()
            await self._queued.wait()

    async def _read(self):
        try:
            while line := await self._process.stdout.readline():
                text = line.decode("utf-8", "replace").rstrip("\n")
                if self.trace:
                    self.trace("out", text)
                try:
                    decoded = json.loads(text)
                except ValueError:
                    continue
                if isinstance(decoded, dict):
                    self._deliver(decoded, parse_event(decoded))
        except (ValueError, ConnectionError) as error:  # a line over the limit
            _log.error("reading the bridge's output failed: %s", error)
        finally:
            self._ended = True
            self._queued.set()
            ended = BridgeError("the bridge ended")
            for _, _, future in self._waiters:
                if not future.done():
                    future.set_exception(ended)
            for futures in self._answers.values():
                for future in futures:
                    if not future.done():
                        future.set_exception(ended)

    def _deliver(self, line, event):
        answered = self._answers.get((line["t"], line.get("id")))
        if answered:
            future = answered.popleft()
            if not future.done():
                future.set_result(event)
        for kind, accept, future in list(self._waiters):
            if _matches(kind, line, event) and not future.done() and (
                    accept is None or accept(event)):
                future.set_result(event)
        for kind, callback in list(self._callbacks):
            if _matches(kind, line, event):
                try:
                    result = callback(event)
                    if inspect.isawaitable(result):
                        asyncio.ensure_future(result)
                except Exception:  # a parent's callback must not end the reading
                    _log.exception("event callback failed")
        self._queue.append(event)
        self._queued.set()

    # -- commands ---------------------------------------------------------------------------

    def _send(self, cmd, **args):
        command = {"cmd": cmd, **{key: value for key, value in args.items() if value is not None}}
        line = json.dumps(command, ensure_ascii=False, separators=(",", ":"))
        if self.trace:
            self.trace("in", line)
        self._process.stdin.write(line.encode() + b"\n")

    def _answer(self, kind, id):
        future = asyncio.get_running_loop().create_future()
        self._answers[(kind, id)].append(future)
        return future

    def send_line(self, command: dict):
        """Any command as a dict, sent as it is (for what the methods below do not cover)."""
        self._send(**command)

    def ping(self, *, id=0) -> "asyncio.Future[Pong]":
        future = self._answer("pong", id)
        self._send("ping", id=id)
        return future

    def joy_list(self):
        """A "joy_conn" for every controller (and "joy_motion" for a resting one)."""
        self._send("joy_list")

    def rumble(self, *, side=None, amp=0.45, ms=70, low=160.0, high=320.0):
        """A steady tone of ms (15 ms frames), amp 0..1, low and high band in Hz."""
        self._send("rumble", side=side, amp=amp, ms=ms, low=low, high=high)

    def rumble_seq(self, *, side=None, seq=(), prio=1, force=False):
        """Segments [ms, low Hz, high Hz, amp(, end low, end high, end amp)]."""
        self._send("rumble_seq", side=side, seq=[list(segment) for segment in seq], prio=prio,
                   force=force)

    def lights(self, *, side=None, mask=1):
        """Player lights: bits 0-3 steady, 4-7 flashing."""
        self._send("lights", side=side, mask=mask)

    def home_led(self, *, side=None, mode="off"):
        """"on", "blink", "breathe" or "off"; side None: the right Joy-Cons."""
        self._send("home_led", side=side, mode=mode)

    def joy_find(self, *, seconds=3.0):
        self._send("joy_find", seconds=seconds)

    def imu_stream(self, *, side=None, on=False):
        """"joy_gyro" events while on; renewed before its 20 s run out (renew_gyro)."""
        if on:
            self._streams[side] = side
        elif side in (None, ""):
            self._streams.clear()
        else:
            self._streams.pop(side, None)
        self._send("imu_stream", side=side, on=on)

    def asr_start(self, *, lang="zh-CN", target="chat"):
        self._send("asr_start", lang=lang, target=target)

    def asr_stop(self):
        self._send("asr_stop")

    def td_start(self, *, port=47650, name=None):
        """Listen for the phone on port (0: any); name None: the computer name."""
        self._send("td_start", port=port, name=name)

    def td_stop(self):
        self._send("td_stop")

    def td_send(self, *, ep, d):
        """Send the text d to the phone ep (a "td_pkt"'s "ep")."""
        self._send("td_send", ep=ep, d=d)

    def display_mm(self, *, display=0, id=0) -> "asyncio.Future[DisplayMm]":
        future = self._answer("display_mm", id)
        self._send("display_mm", display=display, id=id)
        return future

    def display_list(self, *, id=0) -> "asyncio.Future[DisplayList]":
        """Every display, with the identifier display_mm takes."""
        future = self._answer("display_list", id)
        self._send("display_list", id=id)
        return future

    async def drain(self):
        """Waits until the lines sent so far have gone into the bridge's input."""
        await self._process.stdin.drain()

    async def _renew(self):
        while True:
            await asyncio.sleep(self.renew_gyro)
            for side in list(self._streams):
                self._send("imu_stream", side=side, on=True)

    def _stop_renewing(self):
        if self._renewer is not None:
            self._renewer.cancel()
            self._renewer = None


def _matches(kind, line, event):
    if kind is None:
        return True
    if isinstance(kind, str):
        return line.get("t") == kind
    return isinstance(event, kind)
