"""A client of the Quorvel bridge: quorvel.Bridge starts it and speaks its line protocol."""
from .bridge import GYRO_RENEW_S, QUEUE_LENGTH, Bridge, BridgeError
from .buttons import Button, button_names
from .event_stream import EventStream
from .events import (EVENT_TYPES, Asr, CommandWarning, DisplayList, DisplayMm, Error, Event,
                     EventsLost, Joy, JoyConn, JoyGyro, JoyMotion, Log, Pong, Ready, TdListen,
                     TdPkt, TdService, Unknown, event_type, parse_event)

__all__ = [
    "Bridge", "BridgeError", "GYRO_RENEW_S", "QUEUE_LENGTH", "Button", "button_names",
    "EventStream", "EVENT_TYPES", "Event", "EventsLost", "event_type", "parse_event", "Ready",
    "Log", "CommandWarning", "Pong", "Error", "JoyConn", "Joy", "JoyMotion", "JoyGyro", "Asr",
    "TdListen", "TdService", "TdPkt", "DisplayMm", "DisplayList", "Unknown",
]
