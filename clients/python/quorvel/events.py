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
    """A notice for the user (Chinese text) and its stable "code" to match it by."""
    msg: str
    code: str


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
    code: str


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
    """ok true: port and name; ok false: error with its "code", or stopped (the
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


@dataclasses.dataclass(frozen=True)
class EventsLost:
    """Made by this client, not the bridge: an iterator that was not read fast enough lost
    count events here (the ones before it and after it came in order)."""
    count: int


_TYPE_NAMES = {kind: name for name, kind in EVENT_TYPES.items()}


def event_type(event) -> str:
    """The "t" of an event."""
    return event.t if isinstance(event, Unknown) else _TYPE_NAMES[type(event)]


def event_key(field: dataclasses.Field) -> str:
    """The line's key of a dataclass field."""
    return field.metadata.get("key", field.name)


def _is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


# JSON kinds of the fields' annotations; bool is an int in Python but no JSON number.
_KIND_CHECKS = {
    str: lambda value: isinstance(value, str),
    int: _is_integer,
    float: lambda value: _is_integer(value) or isinstance(value, float),
    bool: lambda value: isinstance(value, bool),
    list: lambda value: isinstance(value, list),
}


def field_kind(kind, field: dataclasses.Field):
    """The JSON kind a field holds (str, int, float, bool or list), its Optional unwrapped."""
    annotation = typing.get_type_hints(kind)[field.name]
    arguments = [argument for argument in typing.get_args(annotation) if argument is not type(None)]
    return arguments[0] if arguments else annotation


_FIELDS = {name: [(field, event_key(field), _KIND_CHECKS[field_kind(kind, field)])
                  for field in dataclasses.fields(kind)] for name, kind in EVENT_TYPES.items()}


def parse_event(line: dict) -> typing.Optional[Event]:
    """A decoded event line as its dataclass; Unknown for a "t" this client does not know (a
    newer bridge's event); None for what is no event: not an object, no string "t", or a known
    "t" lacking a key its type needs or holding a value of the wrong kind."""
    if not isinstance(line, dict) or not isinstance(line.get("t"), str):
        return None
    kind = EVENT_TYPES.get(line["t"])
    if kind is None:
        return Unknown(line["t"], line)
    values = {}
    for field, key, fits in _FIELDS[line["t"]]:
        if key in line and line[key] is not None:
            if not fits(line[key]):
                return None
            values[field.name] = line[key]
        elif field.default is dataclasses.MISSING:
            return None
    return kind(**values)
