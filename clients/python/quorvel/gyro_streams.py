"""Which controllers' gyro streams are wanted, kept per side the way the bridge applies
"imu_stream", so that renewing them never turns on a stream the parent stopped."""

SIDES = ("L", "R", "P")


class GyroStreams:
    """The bridge picks controllers for a "side" like this: none or "" is every controller; "L",
    "R" or "P" the controllers of that side; when none of that side is connected (or for any
    other text) the Pro Controllers stand in. A stream runs per controller, so an "all" followed
    by "R" off leaves L and P on and R off."""

    def __init__(self):
        self.wanted = set()
        self._connected = {}  # controller id -> side

    def connection(self, side, controller_id, connected):
        if connected:
            self._connected[controller_id] = side
        else:
            self._connected.pop(controller_id, None)

    def apply(self, side, on):
        """Records an "imu_stream" as sent with this side and "on"."""
        reached = self._reached(side)
        if on:
            self.wanted |= reached
        else:
            self.wanted -= reached

    def renewals(self):
        """The sides to send again: those wanted with a controller of their own connected (a
        side with none would reach the Pro Controllers instead)."""
        connected = set(self._connected.values())
        return [side for side in SIDES if side in self.wanted and side in connected]

    def _reached(self, side):
        if side in (None, ""):
            return set(SIDES)
        connected = set(self._connected.values())
        if side in connected:
            return {side}
        if "P" in connected:
            return {"P"}
        # Nothing is reached now; the side named is what the parent means once one connects.
        return {side} if side in SIDES else set()
