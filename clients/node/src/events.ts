// The bridge's events, one interface per "t", with exactly the keys of its line.

export type Side = "L" | "R" | "P";

export interface Ready { t: "ready"; version: string; pid: number }
/** A notice for the user (Chinese text) and its stable "code" to match it by. */
export interface Log { t: "log"; msg: string; code: string }
/** Strict mode: a command was accepted, but the parent most likely erred. */
export interface Warning { t: "warning"; cmd: string; msg: string }
export interface Pong { t: "pong"; id: number }
/** An unknown command. */
export interface ErrorEvent { t: "error"; id: number; msg: string; code: string }
export interface JoyConn { t: "joy_conn"; side: Side; id: string; name: string; connected: boolean }
export interface Joy {
  t: "joy"; side: Side; id: string;
  /** The three button bytes, low byte first: see Button and buttonNames. */
  b: number;
  lx: number; ly: number; rx: number; ry: number;
  /** 4 full .. 0 empty. */
  bat: number;
  chg: boolean;
}
export interface JoyMotion { t: "joy_motion"; side: Side; id: string; resting: boolean }
/** Degrees turned during one report (increments, not totals). */
export interface JoyGyro { t: "joy_gyro"; side: Side; id: string; yaw: number; pitch: number }
export type Asr =
  | { t: "asr"; state: "listening"; onDevice: boolean; target: string }
  | { t: "asr"; state: "partial" | "final"; text: string; target: string }
  | { t: "asr"; state: "error"; error: string; target: string };
export type TdListen =
  | { t: "td_listen"; ok: true; port: number; name: string }
  | { t: "td_listen"; ok: false; stopped: true }
  | { t: "td_listen"; ok: false; error: string; code: string };
export interface TdService { t: "td_service"; name: string }
/** A datagram's text from the phone "ep" (hand "ep" back to tdSend). */
export interface TdPkt { t: "td_pkt"; ep: string; d: string }
export interface DisplayMm {
  t: "display_mm"; id: number; display: number;
  w: number; h: number; ptw: number; pth: number; builtin: boolean;
}

/** One display of "display_list"; "display" is what displayMm takes. */
export interface ListedDisplay {
  display: number; name: string; main: boolean; x: number; y: number;
  w: number; h: number; ptw: number; pth: number; builtin: boolean;
}
export interface DisplayList { t: "display_list"; id: number; displays: ListedDisplay[] }

export interface EventMap {
  ready: Ready; log: Log; warning: Warning; pong: Pong; error: ErrorEvent; joy_conn: JoyConn;
  joy: Joy; joy_motion: JoyMotion; joy_gyro: JoyGyro; asr: Asr; td_listen: TdListen;
  td_service: TdService; td_pkt: TdPkt; display_mm: DisplayMm;
  display_list: DisplayList;
}
export type EventType = keyof EventMap;
export type BridgeEvent = EventMap[EventType];

/** A key's JSON kind; "?" after it: the key may be absent (or null). */
export type FieldKind = "string" | "integer" | "number" | "boolean" | "array";
type Fields = Readonly<Record<string, FieldKind | `${FieldKind}?`>>;

/** Every key each event may carry besides "t", with its kind: a line of a known "t" that lacks
 *  a key it needs or holds a value of another kind is no event of the protocol. */
export const EVENT_FIELDS: { readonly [T in EventType]: Fields } = {
  ready: { version: "string", pid: "integer" },
  log: { msg: "string", code: "string" },
  warning: { cmd: "string", msg: "string" },
  pong: { id: "integer" },
  error: { id: "integer", msg: "string", code: "string" },
  joy_conn: { side: "string", id: "string", name: "string", connected: "boolean" },
  joy: {
    side: "string", id: "string", b: "integer", lx: "number", ly: "number", rx: "number",
    ry: "number", bat: "integer", chg: "boolean",
  },
  joy_motion: { side: "string", id: "string", resting: "boolean" },
  joy_gyro: { side: "string", id: "string", yaw: "number", pitch: "number" },
  asr: { state: "string", target: "string", onDevice: "boolean?", text: "string?", error: "string?" },
  td_listen: { ok: "boolean", port: "integer?", name: "string?", stopped: "boolean?", error: "string?", code: "string?" },
  td_service: { name: "string" },
  td_pkt: { ep: "string", d: "string" },
  display_mm: {
    id: "integer", display: "integer", w: "number", h: "number", ptw: "number", pth: "number",
    builtin: "boolean",
  },
  display_list: { id: "integer", displays: "array" },
};

/** Every key each event may carry. */
export const EVENT_KEYS = Object.fromEntries(
  Object.entries(EVENT_FIELDS).map(([type, fields]) => [type, ["t", ...Object.keys(fields)]]),
) as unknown as { readonly [T in EventType]: readonly string[] };

const FITS: Record<FieldKind, (value: unknown) => boolean> = {
  string: (value) => typeof value === "string",
  integer: (value) => Number.isInteger(value),
  number: (value) => typeof value === "number",
  boolean: (value) => typeof value === "boolean",
  array: (value) => Array.isArray(value),
};

export function isEventType(type: unknown): type is EventType {
  return typeof type === "string" && Object.prototype.hasOwnProperty.call(EVENT_FIELDS, type);
}

/** Whether a decoded line of a known "t" has every key its type needs, each of its kind. */
export function isEvent(line: Record<string, unknown> & { t: EventType }): line is Record<string, unknown> & BridgeEvent {
  for (const [key, declared] of Object.entries(EVENT_FIELDS[line.t])) {
    const optional = declared.endsWith("?");
    const value = line[key];
    if (value === undefined || value === null) {
      if (!optional) return false;
    } else if (!FITS[declared.replace("?", "") as FieldKind](value)) {
      return false;
    }
  }
  return true;
}
