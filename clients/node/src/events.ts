// The bridge's events, one interface per "t", with exactly the keys of its line.

export type Side = "L" | "R" | "P";

export interface Ready { t: "ready"; version: string; pid: number }
/** A notice for the user (Chinese text); "code" only in strict mode. */
export interface Log { t: "log"; msg: string; code?: string }
/** Strict mode: a command was accepted, but the parent most likely erred. */
export interface Warning { t: "warning"; cmd: string; msg: string }
export interface Pong { t: "pong"; id: number }
/** An unknown command. */
export interface ErrorEvent { t: "error"; id: number; msg: string; code?: string }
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
  | { t: "td_listen"; ok: false; error: string; code?: string };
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

/** Every key each event may carry; a line of a known "t" with another key is not of that type. */
export const EVENT_KEYS: { readonly [T in EventType]: readonly string[] } = {
  ready: ["t", "version", "pid"],
  log: ["t", "msg", "code"],
  warning: ["t", "cmd", "msg"],
  pong: ["t", "id"],
  error: ["t", "id", "msg", "code"],
  joy_conn: ["t", "side", "id", "name", "connected"],
  joy: ["t", "side", "id", "b", "lx", "ly", "rx", "ry", "bat", "chg"],
  joy_motion: ["t", "side", "id", "resting"],
  joy_gyro: ["t", "side", "id", "yaw", "pitch"],
  asr: ["t", "state", "target", "onDevice", "text", "error"],
  td_listen: ["t", "ok", "port", "name", "stopped", "error", "code"],
  td_service: ["t", "name"],
  td_pkt: ["t", "ep", "d"],
  display_mm: ["t", "id", "display", "w", "h", "ptw", "pth", "builtin"],
  display_list: ["t", "id", "displays"],
};
