"""Records a real bridge's session for the protocol schema check, as the C++ process harness does:
with QUORVEL_TEST_RECORD_DIR set, the lines written to the bridge go to <name>.<pid>.in and the
lines read from it to <name>.<pid>.out (python3 standard library)."""
import os


class SessionRecorder:
    def __init__(self, name, pid):
        directory = os.environ.get("QUORVEL_TEST_RECORD_DIR")
        self.files = None
        if directory:
            stem = os.path.join(directory, f"{name}.{pid}")
            self.files = {"in": open(stem + ".in", "ab"), "out": open(stem + ".out", "ab")}

    def record(self, direction, line):
        """direction "in" (to the bridge) or "out" (from it); line without its LF, str or bytes."""
        if self.files is None:
            return
        data = line.encode() if isinstance(line, str) else line
        self.files[direction].write(data + b"\n")
        self.files[direction].flush()
