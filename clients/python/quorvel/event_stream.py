"""EventStream: one async iterator of the bridge's events, with a bounded queue of its own."""
import asyncio
import collections

from .events import EventsLost


class EventStream:
    """Every event from the moment it is made until the bridge ends. Events wait here until
    they are read; past limit waiting, newer events are lost and counted, and the reader meets
    one EventsLost(count) where they were lost (never a silent gap)."""

    def __init__(self, limit):
        self.limit = limit
        self._queue = collections.deque()
        self._lost = 0
        self._ended = False
        self._arrived = asyncio.Event()

    def put(self, event):
        if len(self._queue) >= self.limit:
            self._lost += 1
            return
        self._flush_lost()
        self._queue.append(event)
        self._arrived.set()

    def end(self):
        self._flush_lost()
        self._ended = True
        self._arrived.set()

    def _flush_lost(self):
        if self._lost:
            self._queue.append(EventsLost(self._lost))
            self._lost = 0

    def __aiter__(self):
        return self

    async def __anext__(self):
        while not self._queue:
            if self._ended:
                raise StopAsyncIteration
            self._arrived.clear()
            await self._arrived.wait()
        return self._queue.popleft()
