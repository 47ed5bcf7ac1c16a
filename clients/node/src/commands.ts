// The commands' keys and the bridge's defaults. null: no default, the key is left out unless
// given (the bridge then makes its own choice, such as every controller for "side").
import type { Side } from "./events";

export type SideSelector = Side | "";

export interface PingArgs { id?: number }
export interface RumbleArgs { side?: SideSelector; amp?: number; ms?: number; low?: number; high?: number }
/** [ms, low Hz, high Hz, amplitude] with an optional [end low Hz, end high Hz, end amplitude]. */
export type Segment = [number, number, number, number, ...number[]];
export interface RumbleSeqArgs { side?: SideSelector; seq?: Segment[]; prio?: number; force?: boolean }
export interface LightsArgs { side?: SideSelector; mask?: number }
export type HomeMode = "off" | "on" | "blink" | "breathe";
export interface HomeLedArgs { side?: SideSelector; mode?: HomeMode }
export interface JoyFindArgs { seconds?: number }
export interface ImuStreamArgs { side?: SideSelector; on?: boolean }
export interface AsrStartArgs { lang?: string; target?: string }
export interface TdStartArgs { port?: number; name?: string }
export interface TdSendArgs { ep: string; d: string }
export interface DisplayMmArgs { display?: number; id?: number }
export interface DisplayListArgs { id?: number }

export const COMMAND_ARGS = {
  ping: { id: 0 },
  quit: {},
  joy_list: {},
  rumble: { side: null, amp: 0.45, ms: 70, low: 160, high: 320 },
  rumble_seq: { side: null, seq: [], prio: 1, force: false },
  lights: { side: null, mask: 1 },
  home_led: { side: null, mode: "off" },
  joy_find: { seconds: 3 },
  imu_stream: { side: null, on: false },
  asr_start: { lang: "zh-CN", target: "chat" },
  asr_stop: {},
  td_start: { port: 47650, name: null },
  td_stop: {},
  td_send: { ep: null, d: null },
  display_mm: { display: 0, id: 0 },
  display_list: { id: 0 },
} as const;
export type CommandName = keyof typeof COMMAND_ARGS;

/** The command line's object: the defaults, then what was given; null and undefined left out. */
export function commandLine(cmd: CommandName, given: object = {}): Record<string, unknown> {
  const line: Record<string, unknown> = { cmd };
  for (const [key, value] of Object.entries({ ...COMMAND_ARGS[cmd], ...given })) {
    if (value !== null && value !== undefined) line[key] = value;
  }
  return line;
}
