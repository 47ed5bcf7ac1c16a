"""quorvel.Bridge: starts the bridge, sends its commands and hands out its events (asyncio)."""
import asyncio
import collections
import inspect
import json
import logging
import sys
import weakref

from .event_stream import EventStream
from .events import DisplayList, DisplayMm, JoyConn, Pong, Ready, event_type, parse_event
from .gyro_streams import GyroStreams

_log = logging.getLogger("quorvel")

# An "imu_stream" with on=True lasts 20 s; it is sent again this often while wanted.
GYRO_RENEW_S = 15.0
# A datagram's text can make a long line.
LINE_LIMIT_BYTES = 4 << 20
# Events an iterator keeps unread before it loses newer ones (counted, see EventStream).
QUEUE_LENGTH = 4096
# The last lines of the bridge's standard error kept for BridgeError.
STDERR_KEPT = 20
# The bridge echoes an "id" only when it is an integer in the signed 64-bit range.
ID_RANGE = range(-(1 << 63), 1 << 63)


class BridgeError(Exception):
    """The bridge could not be started, or it ended (then status is its exit status: negative
    for a signal). stderr holds the last lines it wrote there."""

    def __init__(self, message, status=None, stderr=()):
        super().__init__(message)
        self.status = status
        self.stderr = list(stderr)


def _write_to_stderr(line):
    print(line, file=sys.stderr, flush=True)


def _checked_id(value):
    if isinstance(value, bool) or not isinstance(value, int) or value not in ID_RANGE:
        raise ValueError(f"id must be an integer from -2**63 to 2**63-1, not {value!r}: "
                         "the bridge could not echo it")
    return value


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
                 renew_gyro=GYRO_RENEW_S, trace=None, stderr=_write_to_stderr,
                 queue_length=QUEUE_LENGTH):
        """program: the bridge's path, or its name on the PATH.
        strict: pass --strict (warnings for likely mistakes: use it while developing).
        renew_gyro: seconds between renewals of a wanted gyro stream (None: no renewal).
        trace(direction, line): called with "in" for every line sent, "out" for every line read.
        stderr(line): called with every line the bridge writes to its standard error (by
        default they go to this process's standard error).
        queue_length: events each iterator keeps unread before it loses newer ones."""
        self.program = program
        self.args = list(args) + (["--strict"] if strict else [])
        self.env = env
        self.renew_gyro = renew_gyro
        self.trace = trace
        self.stderr = stderr
        self.queue_length = queue_length
        self.ready = None
        self.returncode = None
        self.skipped_lines = 0  # lines that were no event of the protocol
        self._process = None
        self._reader = None
        self._stderr_reader = None
        self._renewer = None
        self._stderr_tail = collections.deque(maxlen=STDERR_KEPT)
        self._callbacks = []
        self._waiters = []
        self._answers = collections.defaultdict(collections.deque)  # ("pong", id) -> futures
        self._streams = weakref.WeakSet()  # iterators, each gone once nobody holds it
        self._ended = None  # the BridgeError of its end, once it has ended
        self._gyro = GyroStreams()

    # -- life -------------------------------------------------------------------------------

    async def start(self, timeout=10.0):
        """Starts the bridge and waits for "ready"; returns it. Raises BridgeError when the
        program cannot be run or ends (or says nothing) before "ready", with the first line it
        wrote to standard error."""
        try:
            self._process = await asyncio.create_subprocess_exec(
                self.program, *self.args, stdin=asyncio.subprocess.PIPE,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, env=self.env,
                limit=LINE_LIMIT_BYTES)
        except OSError as error:
            hint = " (give its path if it is not on the PATH)" if isinstance(
                error, FileNotFoundError) else ""
            raise BridgeError(f"cannot start {self.program}: {error.strerror}{hint}") from error
        self._stderr_reader = asyncio.ensure_future(self._read_stderr())
        self._reader = asyncio.ensure_future(self._read())
        try:
            self.ready = await self.wait_for(Ready, timeout=timeout)
        except asyncio.TimeoutError:
            self._kill()
            await self._reader
            raise self._error(f"{self.program} did not say \"ready\" within {timeout} s",
                              first_line=True) from None
        except BridgeError:
            raise self._error(f"{self.program} ended before \"ready\"", first_line=True) from None
        if self.renew_gyro:
            self._renewer = asyncio.ensure_future(self._renew())
        return self.ready

    @property
    def pid(self):
        return self._process.pid if self._process else None

    @property
    def stderr_lines(self):
        """The last lines the bridge wrote to its standard error."""
        return list(self._stderr_tail)

    async def quit(self, timeout=5.0):
        """Sends "quit" (the controllers are shut down) and returns the exit status."""
        self._stop_renewing()
        if self._ended is None and not self._process.stdin.is_closing():
            self._send("quit")
            try:
                await self._process.stdin.drain()
            except ConnectionError:
                pass
        try:
            await asyncio.wait_for(self._process.wait(), timeout)
        except asyncio.TimeoutError:
            self._kill()
        await self._reader
        return self.returncode

    async def close(self):
        """Ends the bridge if it still runs."""
        if self._process is not None:
            await self.quit()

    async def __aenter__(self):
        await self.start()
        return self

    async def __aexit__(self, *exc):
        await self.close()

    def _kill(self):
        if self._process.returncode is None:
            try:
                self._process.kill()
            except ProcessLookupError:  # it ended meanwhile
                pass

    def _error(self, what, first_line=False):
        """A BridgeError naming the exit status and what the bridge said on standard error."""
        status = self.returncode
        message = what if status is None else f"{what}: exit status {status}"
        said = self.stderr_lines
        if said:
            message += ": " + (said[0] if first_line else said[-1])
        return BridgeError(message, status, said)

    # -- events -----------------------------------------------------------------------------

    def on(self, kind, callback):
        """callback(event) for every event of kind: a "t" ("joy"), an event class (Joy) or None
        for all. Returns a function that removes it."""
        entry = (kind, callback)
        self._callbacks.append(entry)
        return lambda: self._callbacks.remove(entry)

    def wait_for(self, kind, accept=None, *, timeout=None) -> asyncio.Future:
        """A future of the next event of kind (as for on()) for which accept(event) is true.
        It watches from this call on, so ask before doing what makes the event come. It fails
        with asyncio.TimeoutError after timeout seconds (None: no limit) and with BridgeError
        once the bridge has ended."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()
        if self._ended is not None:
            future.set_exception(self._ended)
            return future
        entry = (kind, accept, future)
        self._waiters.append(entry)
        timer = None if timeout is None else loop.call_later(
            timeout, lambda: future.done() or future.set_exception(
                asyncio.TimeoutError(f"no {_name(kind)} within {timeout} s")))

        def done(_):
            if timer is not None:
                timer.cancel()
            if entry in self._waiters:
                self._waiters.remove(entry)
        future.add_done_callback(done)
        return future

    def __aiter__(self):
        return self.events()

    def events(self) -> EventStream:
        """An async iterator of every event from this call on until the bridge ends. Each
        iterator has its own queue: events it has not read wait there (up to queue_length,
        then an EventsLost counts the ones it lost)."""
        stream = EventStream(self.queue_length)
        if self._ended is not None:
            stream.end()
        else:
            self._streams.add(stream)
        return stream

    async def _read(self):
        try:
            while line := await self._process.stdout.readline():
                self._receive(line.decode("utf-8", "replace").rstrip("\n"))
        except (ValueError, ConnectionError) as error:  # a line over the limit
            _log.error("reading the bridge's output failed: %s", error)
        finally:
            await self._finish()

    def _receive(self, text):
        if self.trace:
            self.trace("out", text)
        try:
            event = parse_event(json.loads(text))
        except ValueError:
            event = None
        if event is None:
            self.skipped_lines += 1
            _log.debug("skipped a line that is no event (%d so far): %.200s",
                       self.skipped_lines, text)
            return
        self._deliver(event)

    async def _read_stderr(self):
        while line := await self._process.stderr.readline():
            text = line.decode("utf-8", "replace").rstrip("\n")
            self._stderr_tail.append(text)
            if self.stderr:
                try:
                    self.stderr(text)
                except Exception:  # a parent's callback must not end the reading
                    _log.exception("stderr callback failed")

    async def _finish(self):
        """The bridge's output has ended: once it has exited, every request still waiting and
        every later one fails with its exit status."""
        self._stop_renewing()
        self.returncode = await self._process.wait()
        await self._stderr_reader
        self._ended = self._error("the bridge ended")
        for _, _, future in self._waiters:
            if not future.done():
                future.set_exception(self._ended)
        for futures in self._answers.values():
            for future in futures:
                if not future.done():
                    future.set_exception(self._ended)
        self._answers.clear()
        for stream in list(self._streams):
            stream.end()

    def _deliver(self, event):
        if isinstance(event, JoyConn):
            self._gyro.connection(event.side, event.id, event.connected)
        # An answer is the event of the type asked for that echoes the request's id.
        answered = self._answers.get((event_type(event), getattr(event, "id", None)))
        if answered:
            future = answered.popleft()
            if not future.done():
                future.set_result(event)
        for kind, accept, future in list(self._waiters):
            if _matches(kind, event) and not future.done() and (accept is None or accept(event)):
                future.set_result(event)
        for kind, callback in list(self._callbacks):
            if _matches(kind, event):
                try:
                    result = callback(event)
                    if inspect.isawaitable(result):
                        asyncio.ensure_future(result)
                except Exception:  # a parent's callback must not end the reading
                    _log.exception("event callback failed")
        for stream in list(self._streams):
            stream.put(event)

    # -- commands ---------------------------------------------------------------------------

    def _send(self, cmd, **args):
        """Writes the command; raises BridgeError once the bridge has ended."""
        if self._ended is not None:
            raise self._ended
        command = {"cmd": cmd, **{key: value for key, value in args.items() if value is not None}}
        line = json.dumps(command, ensure_ascii=False, separators=(",", ":"))
        if self.trace:
            self.trace("in", line)
        self._process.stdin.write(line.encode() + b"\n")

    def _request(self, answer, cmd, **args):
        """Sends a command the bridge answers with the same "id": a future of that answer."""
        future = asyncio.get_running_loop().create_future()
        try:
            self._send(cmd, **args)
        except BridgeError as error:
            future.set_exception(error)
            return future
        self._answers[(answer, args["id"])].append(future)
        return future

    def send_line(self, command: dict):
        """Any command as a dict, sent as it is (for what the methods below do not cover)."""
        self._send(**command)

    def ping(self, *, id=0) -> "asyncio.Future[Pong]":
        """A future of the "pong"; id must be an integer in the signed 64-bit range."""
        return self._request("pong", "ping", id=_checked_id(id))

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
        self._send("imu_stream", side=side, on=on)
        self._gyro.apply(side, on)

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
        """A future of the answer; id as for ping()."""
        return self._request("display_mm", "display_mm", display=display, id=_checked_id(id))

    def display_list(self, *, id=0) -> "asyncio.Future[DisplayList]":
        """Every display, with the identifier display_mm takes."""
        return self._request("display_list", "display_list", id=_checked_id(id))

    async def drain(self):
        """Waits until the lines sent so far have gone into the bridge's input."""
        await self._process.stdin.drain()

    async def _renew(self):
        while True:
            await asyncio.sleep(self.renew_gyro)
            for side in self._gyro.renewals():
                self._send("imu_stream", side=side, on=True)

    def _stop_renewing(self):
        if self._renewer is not None:
            self._renewer.cancel()
            self._renewer = None


def _matches(kind, event):
    if kind is None:
        return True
    if isinstance(kind, str):
        return event_type(event) == kind
    return isinstance(event, kind)


def _name(kind):
    if kind is None:
        return "event"
    return f'"{kind}"' if isinstance(kind, str) else kind.__name__
