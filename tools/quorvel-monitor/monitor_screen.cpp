/*
 * Draws the whole session anew with curses on each call and turns typed codes into keys. A draw
 * blanks the window, writes the title, the controller panels, the lower pane and the line of keys,
 * and lets refresh send the difference to the terminal. Text goes through put, which clips it to
 * the screen; only borders are written to curses directly. The drawing functions keep no state:
 * they read the session's model and the time passed in, and need the terminal that Terminal::open
 * has set up.
 */
#include "monitor_screen.h"

#include <curses.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>

#include "controller_buttons.h"
#include "monitor_commands.h"
#include "text_fit.h"

namespace quorvel::monitor {
namespace {

constexpr int kPanelWidth = 40;
constexpr int kPanelHeight = 13;
constexpr int kTitleRow = 0;
constexpr int kPanelTop = 1;
// The title has row 0 and the panels rows 1 to 13, so the lower pane begins at row 14.
constexpr int kLowerTop = kPanelTop + kPanelHeight;
// Inside a panel, in rows below its top border and columns right of its left one.
constexpr int kBatteryRow = 0;
constexpr int kButtonsRow = 1;
constexpr int kButtonRows = 2;
// Sticks and gyro field stand side by side, each five rows high with two rows of values beneath:
// rows 3 to 9. That leaves row 10 for the lights, the last of the 11 inside the border.
constexpr int kSticksRow = 3;
constexpr int kLightsRow = 10;
constexpr int kStickWidth = 9;
// Two sticks of 9 columns fill 0 to 17. The gyro field, 17 cells and two edges, fills 19 to 37,
// the last of the 38 columns inside the border, so widening either one breaks the panel.
constexpr int kGyroColumn = 19;
constexpr int kBatteryCells = 4;  // "bat" 4 is a full battery
constexpr int kPlayerLights = 4;
constexpr int kMaxRawLineWidth = 1000;
// In raw mode Ctrl-C arrives as this code and raises no signal, so keyFor has to turn it into
// quit.
constexpr int kCtrlC = 3;
// How long curses waits after an Escape to see whether it begins a function key's sequence.
constexpr int kEscapeDelayMs = 25;

// Nine columns by five rows, centred on column 4 of row 2; drawStick counts the dot's place from
// there. The label goes into the gap of the top row.
constexpr const char* kStickCircle[] = {"  .- -.  ", " /     \\ ", "|       |", " \\     / ",
                                        "  '---'  "};
constexpr int kStickLabelColumn = 4;
// 79 columns: r a rumble, s a rumble sequence.
constexpr const char* kKeys =
    "Tab r/s:rumble l:lights h:home f:find g:gyro t:udp spc:talk d:disp v:raw q:quit";

// Text at a position, cut to the screen's width and to `columns`.
void put(int row, int column, const std::string& text, int columns = kMaxRawLineWidth,
         attr_t attributes = A_NORMAL) {
  // Callers rely on this on a small terminal: a row outside the screen or a column past its right
  // edge draws nothing. The column itself must not be negative.
  if (row < 0 || row >= LINES || column >= COLS) return;
  const std::string fitted = fitToWidth(text, std::min(columns, COLS - column));
  attron(attributes);
  mvaddstr(row, column, fitted.c_str());
  attroff(attributes);
}

// The format may use up to two doubles; when it uses only the first, printf ignores the second.
// The result is cut at 63 characters.
std::string formatted(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The line characters are curses codes, not text, so they cannot go through put. Where the border
// reaches past the screen, mvaddch fails without drawing.
void drawBorder(int top, int left, int height, int width, attr_t attributes) {
  attron(attributes);
  for (int column = 1; column < width - 1; ++column) {
    mvaddch(top, left + column, ACS_HLINE);
    mvaddch(top + height - 1, left + column, ACS_HLINE);
  }
  for (int row = 1; row < height - 1; ++row) {
    mvaddch(top + row, left, ACS_VLINE);
    mvaddch(top + row, left + width - 1, ACS_VLINE);
  }
  mvaddch(top, left, ACS_ULCORNER);
  mvaddch(top, left + width - 1, ACS_URCORNER);
  mvaddch(top + height - 1, left, ACS_LLCORNER);
  mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
  attroff(attributes);
}

void drawBattery(int row, int column, const ControllerView& view) {
  if (!view.battery) {
    put(row, column, "bat ?");
  } else {
    const int level = *view.battery;
    std::string bar = "bat [";
    // A level of 3 gives "bat [###-] 3". Above 4 the bar stays full and only the number tells.
    for (int cell = 0; cell < kBatteryCells; ++cell) bar += cell < level ? '#' : '-';
    bar += "] " + std::to_string(level);
    if (view.charging) bar += " charging";
    put(row, column, bar);
  }
  // "bat [####] 4 charging" takes 21 columns, so column 24 keeps clear of it.
  if (view.resting) put(row, column + 24, "resting");
}

void drawButtons(int row, int column, int width, const ControllerView& view) {
  int line = 0;
  int at = 0;
  for (const auto& button : buttonsOf(view.side)) {
    const int length = static_cast<int>(button.name.size());
    // Names follow each other with one blank between and wrap when the next does not fit. A name
    // wider than the row is cut by put instead of leaving an empty line, thanks to the test of at.
    // Names beyond kButtonRows lines are left out, because the sticks begin right below.
    if (at > 0 && at + length > width) {
      if (++line == kButtonRows) return;
      at = 0;
    }
    const bool pressed = (view.buttons & button.mask) != 0;
    put(row + line, column + at, std::string(button.name), width - at,
        pressed ? A_REVERSE : A_NORMAL);
    at += length + 1;
  }
}

// A stick as a dot in a circle, its two values beneath.
void drawStick(int row, int column, const char* label, double x, double y) {
  for (int line = 0; line < 5; ++line) put(row + line, column, kStickCircle[line]);
  put(row, column + kStickLabelColumn, label, 1);
  // The dot moves up to two columns sideways but one row up or down, as a cell is taller than
  // wide. Rows count downwards, hence the minus for y: x = 0.5, y = 1 gives column 5, row 1. The
  // clamp holds the dot inside the circle, while the numbers beneath show the values as they came.
  const int dotColumn = 4 + static_cast<int>(std::lround(std::clamp(x, -1.0, 1.0) * 2));
  const int dotRow = 2 - static_cast<int>(std::lround(std::clamp(y, -1.0, 1.0)));
  put(row + dotRow, column + dotColumn, "@", 1, A_BOLD);
  put(row + 5, column, formatted("x%6.2f", x), kStickWidth);
  put(row + 6, column, formatted("y%6.2f", y), kStickWidth);
}

void drawGyro(int row, int column, const ControllerView& view, double now) {
  constexpr int width = GyroPointer::kColumns + 2;
  constexpr int height = GyroPointer::kRows + 2;
  put(row, column, "+" + std::string(width - 2, '-') + "+");
  for (int line = 1; line < height - 1; ++line)
    put(row + line, column, "|" + std::string(width - 2, ' ') + "|");
  put(row + height - 1, column, "+" + std::string(width - 2, '-') + "+");
  if (!view.gyroOn) {
    put(row + 2, column + 3, "gyro off (g)");
    return;
  }
  // Drawn before the current cell, so that its "*" covers a dot in the same place. The added 1
  // steps over the frame.
  for (const auto& cell : view.pointer.trail())
    put(row + 1 + cell.row, column + 1 + cell.column, ".", 1);
  const auto cell = view.pointer.cell();
  put(row + 1 + cell.row, column + 1 + cell.column, "*", 1, A_BOLD);
  // Increments in degrees summed over the last second read directly as degrees per second. The
  // number after the pitch is how many gyro events came in that second. Both lines take 18 of the
  // 19 columns.
  put(row + height, column, formatted("yaw  %7.1f deg/s", view.yawRate.perSecond(now)), width);
  put(row + height + 1, column,
      formatted("pitch%7.1f %3.0f/s", view.pitchRate.perSecond(now),
                view.gyroEvents.perSecond(now)),
      width);
}

void drawLights(int row, int column, const ControllerView& view, double now) {
  const bool locating = now < view.locatingUntil;
  // During a locate its flashing pattern stands in for the stored lights, which show again once
  // now reaches locatingUntil.
  const auto lights = locating ? std::optional<int>(commands::kLocateLights) : view.lights;
  std::string text = "lights ";
  if (lights) {
    for (int light = 0; light < kPlayerLights; ++light) {
      // The low four bits are steady lights, the next four flashing ones, and flashing wins when
      // both are set. 0x21 has bits 0 and 5, which gives "#*..".
      const bool steady = (*lights >> light & 1) != 0;
      const bool flashing = (*lights >> (light + kPlayerLights) & 1) != 0;
      text += flashing ? '*' : steady ? '#' : '.';
    }
  } else {
    text += "-";
  }
  if (locating) text += " finding";
  if (view.side != "L") text += "   home " + view.homeMode.value_or("-");
  put(row, column, text);
}

void drawPanel(int left, const ControllerView& view, bool selected, double now) {
  const int top = kPanelTop;
  const int inner = kPanelWidth - 2;
  drawBorder(top, left, kPanelHeight, kPanelWidth, selected ? A_BOLD : A_NORMAL);
  // Written over the top border, so it has to follow drawBorder. Its 36 columns start at the third
  // and end before the right corner.
  put(top, left + 2, (selected ? ">" : " ") + view.side + " " + view.id + " " + view.name + " ",
      inner - 2, selected ? A_BOLD : A_NORMAL);
  const int row = top + 1;
  const int column = left + 1;
  drawBattery(row + kBatteryRow, column, view);
  drawButtons(row + kButtonsRow, column, inner, view);
  if (view.side == "L") {
    drawStick(row + kSticksRow, column, "L", view.lx, view.ly);
  } else if (view.side == "R") {
    drawStick(row + kSticksRow, column, "R", view.rx, view.ry);
  } else {
    drawStick(row + kSticksRow, column, "L", view.lx, view.ly);
    drawStick(row + kSticksRow, column + kStickWidth, "R", view.rx, view.ry);
  }
  drawGyro(row + kSticksRow, column + kGyroColumn, view, now);
  drawLights(row + kLightsRow, column, view, now);
}

void drawControllers(const MonitorSession& session, double now) {
  const auto& controllers = session.model().controllers();
  if (controllers.empty()) {
    put(kPanelTop + 1, 2, "No controller yet: connect one, or start quorvel-joycon-sim on the");
    put(kPanelTop + 2, 2, "bridge's virtual HID socket (QUORVEL_BRIDGE_VHID).");
    return;
  }
  const int fitting = std::max(1, COLS / kPanelWidth);
  const auto* selected = session.selected();
  // The selected controller lies in this same vector, so the difference of the pointers is its
  // index; with a controller present it is never null.
  const int index = static_cast<int>(selected - controllers.data());
  const int count = static_cast<int>(controllers.size());
  // Scrolls just far enough to keep the selected panel in view. On 80 columns two panels fit: with
  // four controllers and index 2 selected, first is 1 and panels 1 and 2 show.
  const int first = std::clamp(index - fitting + 1, 0, std::max(0, count - fitting));
  for (int shown = 0; shown < fitting && first + shown < count; ++shown) {
    const int at = first + shown;
    const auto& view = controllers[static_cast<std::size_t>(at)];
    drawPanel(shown * kPanelWidth, view, &view == selected, now);
  }
}

// The order of the cases matters: an error from an earlier start shows only while the receiver is
// neither listening nor starting.
std::string receiverLine(const ReceiverView& receiver, const std::string& port) {
  if (receiver.listening) {
    std::string line =
        "Receiver: port " + std::to_string(receiver.port) + ", name \"" + receiver.name + "\"";
    line += receiver.advertised.empty() ? ", not advertised"
                                        : ", advertised \"" + receiver.advertised + "\"";
    return line;
  }
  if (receiver.starting) return "Receiver: starting on port " + port;
  if (!receiver.error.empty()) return "Receiver: failed: " + receiver.error;
  return "Receiver: off (t listens on port " + port + ")";
}

int drawReceiver(int row, int lastRow, const MonitorModel& model, double now,
                 const std::string& port) {
  put(row++, 0, receiverLine(model.receiver, port));
  for (const auto& peer : model.receiver.peers) {
    // Peers stand in order of their first datagram, so when the rows run out the latest to arrive
    // are left out.
    if (row > lastRow) break;
    char counts[64];
    std::snprintf(counts, sizeof counts, " %6llu %5.1f/s ",
                  static_cast<unsigned long long>(peer.datagrams), peer.arrivals.perSecond(now));
    const std::string head = "  " + fitToWidth(peer.ep, 30) + counts;
    put(row, 0, head);
    put(row, static_cast<int>(head.size()), peer.lastText);
    ++row;
  }
  return row;
}

void drawSpeech(int row, const SpeechView& speech) {
  std::string line = "Speech: " + speech.state;
  if (!speech.error.empty()) line += " (" + speech.error + ")";
  if (!speech.partial.empty()) line += "  partial: " + speech.partial;
  put(row, 0, line);
  put(row + 1, 0, "  final: " + speech.finalText);
}

void drawDisplay(int row, const DisplayView& display) {
  if (!display.answered) {
    put(row, 0, "Display: asking...");
    return;
  }
  if (display.widthPx == 0 && display.heightPx == 0) {
    put(row, 0, "Display: none measured (no X display, or it did not answer)");
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Display %lld: %.0f x %.0f mm, %.0f x %.0f px, %s",
                static_cast<long long>(display.display), display.widthMm, display.heightMm,
                display.widthPx, display.heightPx, display.builtin ? "built in" : "external");
  put(row, 0, line);
}

void drawRaw(int top, int lastRow, const MonitorModel& model, bool withoutGyro) {
  put(top, 0,
      withoutGyro ? "Protocol lines but joy_gyro (> to the bridge, < from it; v hides):"
                  : "Protocol lines (> to the bridge, < from it; v: without joy_gyro):",
      COLS, A_BOLD);
  const auto& raw = withoutGyro ? model.rawWithoutGyro() : model.raw();
  const int rows = lastRow - top;
  // The newest lines that fit, the oldest of them on top. With 24 rows, top is 14 and lastRow 22,
  // so 8 lines show. On a very low terminal rows is negative, and without the max it would become
  // a huge unsigned count.
  const std::size_t shown = std::min(static_cast<std::size_t>(std::max(rows, 0)), raw.size());
  int row = top + 1;
  for (auto line = raw.end() - static_cast<std::ptrdiff_t>(shown); line != raw.end(); ++line)
    put(row++, 0, (line->sent ? "> " : "< ") + line->text);
}

void drawLower(const MonitorSession& session, double now, const std::string& port) {
  const auto& model = session.model();
  const int lastRow = LINES - 2;  // above the keys
  if (session.rawPane() != MonitorSession::RawPane::hidden) {
    drawRaw(kLowerTop, lastRow, model, session.rawPane() == MonitorSession::RawPane::withoutGyro);
    return;
  }
  // From the bottom up: the last notice, the display, speech; the receiver takes the rest.
  int bottom = lastRow;
  if (!model.lastNotice.empty()) put(bottom--, 0, "Log: " + model.lastNotice);
  if (model.displayInfo.shown) drawDisplay(bottom--, model.displayInfo);
  // Speech takes two rows, so one more is set aside before its first. With 24 rows, a notice in 22
  // and the display in 21, speech gets 19 and 20 and the receiver 14 to 18.
  bottom -= 1;
  drawSpeech(bottom--, model.speech);
  drawReceiver(kLowerTop, bottom, model, now, port);
}

std::optional<Key> keyFor(int code) {
  switch (code) {
    case '\t':
      return Key::nextController;
    case KEY_BTAB:
      return Key::previousController;
    case 'r':
      return Key::rumble;
    case 's':
      return Key::rumbleSequence;
    case 'l':
      return Key::lights;
    case 'h':
      return Key::homeLight;
    case 'f':
      return Key::locate;
    case 'g':
      return Key::gyro;
    case 't':
      return Key::receiver;
    case ' ':
      return Key::talk;
    case 'd':
      return Key::displaySizes;
    case 'v':
      return Key::rawPane;
    case 'q':
    case kCtrlC:
      return Key::quit;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open() {
  // curses takes the character encoding from the locale, so this must come before newterm.
  std::setlocale(LC_ALL, "");
  // Unlike initscr, newterm returns instead of ending the process on a terminal it cannot use.
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) return nullptr;
  set_escdelay(kEscapeDelayMs);
  raw();
  noecho();
  nonl();
  // Lets keys that send several bytes, such as Shift-Tab, arrive as one code like KEY_BTAB.
  keypad(stdscr, TRUE);
  // Makes getch return ERR at once when nothing is typed; the loop in keys would otherwise block.
  nodelay(stdscr, TRUE);
  curs_set(0);
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<Terminal>(new Terminal(screen));
}

Terminal::~Terminal() {
  // Gives the terminal back first, while the screen that delscreen frees still exists.
  endwin();
  delscreen(screen_);
}

std::vector<Key> Terminal::keys(bool& resized) {
  std::vector<Key> keys;
  for (int code; (code = getch()) != ERR;) {
    // Only ever set to true here, so the caller clears it between calls. keyFor has no key for
    // this code.
    if (code == KEY_RESIZE) resized = true;
    if (const auto key = keyFor(code)) keys.push_back(*key);
  }
  return keys;
}

void Terminal::draw(const MonitorSession& session, double now) {
  // Blanks the window in memory only. clear would make the next refresh repaint the whole
  // terminal, which flickers.
  erase();
  const auto& model = session.model();
  std::string title = "quorvel-monitor";
  if (model.version) title += "  bridge " + *model.version;
  if (model.bridgePid) title += " (pid " + std::to_string(*model.bridgePid) + ")";
  title += "  controllers " + std::to_string(model.controllers().size());
  if (model.controllers().size() > 1) title += " (Tab selects)";
  put(kTitleRow, 0, title, COLS, A_BOLD);
  drawControllers(session, now);
  drawLower(session, now, std::to_string(session.options().port));
  // Drawn last, so that on a low terminal the keys cover whatever panel row reaches the bottom
  // line.
  put(LINES - 1, 0, kKeys, COLS, A_REVERSE);
  refresh();
}

}  // namespace quorvel::monitor
