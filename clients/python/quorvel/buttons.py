"""The bits of a "joy" event's "b": the controller's three button bytes, low byte first."""
import enum


class Button(enum.IntFlag):
    Y = 1 << 0
    X = 1 << 1
    B = 1 << 2
    A = 1 << 3
    SR_RIGHT = 1 << 4  # the right Joy-Con's rail
    SL_RIGHT = 1 << 5
    R = 1 << 6
    ZR = 1 << 7
    MINUS = 1 << 8
    PLUS = 1 << 9
    RSTICK = 1 << 10  # right stick pressed
    LSTICK = 1 << 11
    HOME = 1 << 12
    CAPTURE = 1 << 13
    GRIP = 1 << 15  # set while the Joy-Con sits in the charging grip
    DOWN = 1 << 16
    UP = 1 << 17
    RIGHT = 1 << 18
    LEFT = 1 << 19
    SR_LEFT = 1 << 20  # the left Joy-Con's rail
    SL_LEFT = 1 << 21
    L = 1 << 22
    ZL = 1 << 23


# The names a person reads; each Joy-Con's SL and SR sit in its own byte, so both rails read
# "SL" and "SR".
_NAMES = {
    Button.Y: "Y", Button.X: "X", Button.B: "B", Button.A: "A", Button.SR_RIGHT: "SR",
    Button.SL_RIGHT: "SL", Button.R: "R", Button.ZR: "ZR", Button.MINUS: "Minus",
    Button.PLUS: "Plus", Button.RSTICK: "RStick", Button.LSTICK: "LStick", Button.HOME: "Home",
    Button.CAPTURE: "Capture", Button.GRIP: "Grip", Button.DOWN: "Down", Button.UP: "Up",
    Button.RIGHT: "Right", Button.LEFT: "Left", Button.SR_LEFT: "SR", Button.SL_LEFT: "SL",
    Button.L: "L", Button.ZL: "ZL",
}


def button_names(bits):
    """The names of the buttons held in bits, lowest bit first: 136 gives ["A", "ZR"]."""
    return [name for button, name in _NAMES.items() if bits & button]
