"""Lines from a child's pipe with a deadline, for the Python tests (python3 standard library)."""
import os
import select
import time


class LineReader:
    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""

    def read(self, timeout):
        """The next line without its LF, or None at the deadline or the end of the output."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                return None
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()

    def wait_for(self, accept, timeout):
        """Reads lines until accept(line) is true; returns that line, or None at the deadline."""
        deadline = time.monotonic() + timeout
        while (line := self.read(max(deadline - time.monotonic(), 0))) is not None:
            if accept(line):
                return line
        return None
