"""A client of the Quorvel bridge: quorvel.Bridge starts it and speaks its line protocol."""
from .bridge import GYRO_RENEW_S, Bridge, BridgeError
from .buttons import Button, button_names
from .events import (EVENT_TYPES, Asr, CommandWarning, DisplayList, DisplayMm, Error, Event, Joy, JoyConn, JoyGyro,
                     JoyMotion, Log, Pong, Ready, TdListen, TdPkt, TdService, Unknown, parse_event)

__all__ = [
    "Bridge", "BridgeError", "GYRO_RENEW_S", "Button", "button_names", "EVENT_TYPES", "Event",
    "parse_event", "Ready", "Log", "CommandWarning", "Pong", "Error", "JoyConn", "Joy", "JoyMotion",
    "JoyGyro", "Asr", "TdListen", "TdService", "TdPkt", "DisplayMm", "DisplayList",
    "Unknown",
]
