"""The bridge's events as dataclasses, one per "t"; parse_event turns a decoded line into one.

Fields carry the line's keys ("b", "lx", "bat", ...) under the same names, except "onDevice",
which is on_device here. Keys an event may lack are None."""
import dataclasses
import typing

from .buttons import Button, button_names


@dataclasses.dataclass(frozen=True)
class Ready:
    version: str
    pid: int


@dataclasses.dataclass(frozen=True)
class Log:
    """A notice for the user (Chinese text); "code" only in strict mode."""
    msg: str
    code: typing.Optional[str] = None


@dataclasses.dataclass(frozen=True)
class CommandWarning:
    """"warning", strict mode: a command was accepted, but the parent most likely erred."""
    cmd: str
    msg: str


@dataclasses.dataclass(frozen=True)
class Pong:
    id: int


@dataclasses.dataclass(frozen=True)
class Error:
    """An unknown command."""
    id: int
    msg: str
    code: typing.Optional[str] = None


@dataclasses.dataclass(frozen=True)
class JoyConn:
    side: str
    id: str
    name: str
    connected: bool


@dataclasses.dataclass(frozen=True)
class Joy:
    side: str
    id: str
    b: int
    lx: float
    ly: float
    rx: float
    ry: float
    bat: int
    chg: bool

    @property
    def buttons(self):
        """The names of the held buttons: ["A", "ZR"] for "b" 136."""
        return button_names(self.b)

    def held(self, button: Button) -> bool:
        return bool(self.b & button)


@dataclasses.dataclass(frozen=True)
class JoyMotion:
    side: str
    id: str
    resting: bool


@dataclasses.dataclass(frozen=True)
class JoyGyro:
    """Degrees turned during one report (increments, not totals)."""
    side: str
    id: str
    yaw: float
    pitch: float


@dataclasses.dataclass(frozen=True)
class Asr:
    """state "listening" has on_device, "partial" and "final" text, "error" error."""
    state: str
    target: str
    text: typing.Optional[str] = None
    error: typing.Optional[str] = None
    on_device: typing.Optional[bool] = dataclasses.field(default=None, metadata={"key": "onDevice"})


@dataclasses.dataclass(frozen=True)
class TdListen:
    """ok true: port and name; ok false: error (with its "code" in strict mode), or stopped (the
    answer to td_stop)."""
    ok: bool
    port: typing.Optional[int] = None
    name: typing.Optional[str] = None
    error: typing.Optional[str] = None
    stopped: typing.Optional[bool] = None
    code: typing.Optional[str] = None


@dataclasses.dataclass(frozen=True)
class TdService:
    name: str


@dataclasses.dataclass(frozen=True)
class TdPkt:
    """A datagram's text from the phone "ep" (hand "ep" back to td_send)."""
    ep: str
    d: str


@dataclasses.dataclass(frozen=True)
class DisplayMm:
    id: int
    display: int
    w: float
    h: float
    ptw: float
    pth: float
    builtin: bool


@dataclasses.dataclass(frozen=True)
class DisplayList:
    """Every display: each a dict with "display" (what display_mm takes), "name", "main", "x",
    "y", "w", "h", "ptw", "pth" and "builtin"."""
    id: int
    displays: list


@dataclasses.dataclass(frozen=True)
class Unknown:
    """An event this client does not know (a newer bridge); the decoded line as it came."""
    t: typing.Any
    raw: dict


EVENT_TYPES = {
    "ready": Ready, "log": Log, "warning": CommandWarning, "pong": Pong, "error": Error,
    "joy_conn": JoyConn, "joy": Joy, "joy_motion": JoyMotion, "joy_gyro": JoyGyro, "asr": Asr,
    "td_listen": TdListen, "td_service": TdService, "td_pkt": TdPkt, "display_mm": DisplayMm,
    "display_list": DisplayList,
}

Event = typing.Union[Ready, Log, CommandWarning, Pong, Error, JoyConn, Joy, JoyMotion, JoyGyro, Asr,
                     TdListen, TdService, TdPkt, DisplayMm, DisplayList, Unknown]


def event_key(field: dataclasses.Field) -> str:
    """The line's key of a dataclass field."""
    return field.metadata.get("key", field.name)


def parse_event(line: dict) -> Event:
    """A decoded event line as its dataclass; Unknown for a "t" this client does not know or a
    line that lacks a key its type needs."""
    kind = EVENT_TYPES.get(line.get("t"))
    if kind is None:
        return Unknown(line.get("t"), line)
    values = {}
    for field in dataclasses.fields(kind):
        key = event_key(field)
        if key in line:
            values[field.name] = line[key]
        elif field.default is dataclasses.MISSING:
            return Unknown(line.get("t"), line)
    return kind(**values)
