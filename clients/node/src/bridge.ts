// Bridge: starts the bridge, sends its commands and hands out its events (EventEmitter, async
// iteration, Promises).
import { ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { EventEmitter } from "node:events";
import { createInterface } from "node:readline";
import {
  AsrStartArgs, CommandName, DisplayListArgs, DisplayMmArgs, HomeLedArgs, ImuStreamArgs,
  JoyFindArgs, LightsArgs, PingArgs, RumbleArgs, RumbleSeqArgs, SideSelector, TdSendArgs,
  TdStartArgs, commandLine,
} from "./commands";
import {
  BridgeEvent, DisplayList, DisplayMm, ErrorEvent, EventMap, EventType, Pong, Ready,
} from "./events";

/** An "imu_stream" with on: true lasts 20 s; it is sent again this often while wanted. */
export const GYRO_RENEW_MS = 15_000;

export interface BridgeOptions {
  /** The bridge program (default "quorvel-bridge" on the PATH). */
  program?: string;
  args?: string[];
  env?: NodeJS.ProcessEnv;
  /** Pass --strict: "warning" events for likely mistakes. Use it while developing. */
  strict?: boolean;
  /** Milliseconds between renewals of a wanted gyro stream; null: no renewal. */
  renewGyroMs?: number | null;
  /** Called with "in" for every line sent and "out" for every line read. */
  trace?: (direction: "in" | "out", line: string) => void;
  /** How long start() waits for "ready" (default 10 s). */
  readyTimeoutMs?: number;
}

/** The emitter's events: every protocol event under its "t", except the protocol's "error"
 *  (an unknown command), which is "command_error" because an EventEmitter throws an "error"
 *  nobody listens to; "event" for every event; "exit" with the exit status. */
export type EmitterEvents = Omit<EventMap, "error"> & {
  command_error: ErrorEvent;
  event: BridgeEvent;
  exit: number | null;
};

export class BridgeError extends Error {}

export interface Bridge {
  on<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
  once<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
  off<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
}

export class Bridge extends EventEmitter {
  ready: Ready | undefined;
  exitCode: number | null | undefined;
  private readonly options: BridgeOptions;
  private child: ChildProcessWithoutNullStreams | undefined;
  private readonly answers = new Map<string, Array<(event: BridgeEvent) => void>>();
  private readonly streams = new Set<SideSelector | undefined>();
  private renewer: NodeJS.Timeout | undefined;
  private exited: Promise<number | null> | undefined;

  constructor(options: BridgeOptions = {}) {
    super();
    this.options = options;
  }

  /** A started bridge, once it has said "ready". */
  static async start(options: BridgeOptions = {}): Promise<Bridge> {
    const bridge = new Bridge(options);
    await bridge.start();
    return bridge;
  }

  get pid(): number | undefined {
    return this.child?.pid;
  }

  async start(): Promise<Ready> {
    const args = [...(this.options.args ?? []), ...(this.options.strict ? ["--strict"] : [])];
    const child = spawn(this.options.program ?? "quorvel-bridge", args, {
      env: this.options.env ?? process.env,
      stdio: ["pipe", "pipe", "inherit"],
    }) as unknown as ChildProcessWithoutNullStreams;
    this.child = child;
    child.stdin.on("error", () => {}); // a bridge that has gone: its exit tells
    this.exited = new Promise((resolve) => {
      child.on("close", (code) => {
        this.exitCode = code;
        this.stopRenewing();
        this.emit("exit", code);
        resolve(code);
      });
    });
    const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on("line", (line) => this.receive(line));
    const failed = new Promise<never>((_, reject) => {
      child.once("error", (error) => reject(new BridgeError(`cannot start the bridge: ${error.message}`)));
      void this.exited!.then((code) => reject(new BridgeError(`the bridge ended (${code}) before ready`)));
    });
    this.ready = await Promise.race([
      this.waitFor("ready", undefined, this.options.readyTimeoutMs ?? 10_000),
      failed,
    ]).catch((error) => {
      child.kill("SIGKILL");
      throw error;
    });
    const renew = this.options.renewGyroMs === undefined ? GYRO_RENEW_MS : this.options.renewGyroMs;
    if (renew !== null) {
      this.renewer = setInterval(() => {
        for (const side of this.streams) this.send("imu_stream", { side, on: true });
      }, renew);
      this.renewer.unref();
    }
    return this.ready;
  }

  /** The next event of a type for which accept is true; rejects at the timeout. */
  waitFor<T extends EventType>(type: T, accept?: (event: EventMap[T]) => boolean,
    timeoutMs = 5_000): Promise<EventMap[T]> {
    const name = type === "error" ? "command_error" : type;
    return new Promise((resolve, reject) => {
      const listener = (event: EventMap[T]) => {
        if (accept && !accept(event)) return;
        finish();
        resolve(event);
      };
      const onExit = () => {
        finish();
        reject(new BridgeError(`the bridge ended while waiting for "${type}"`));
      };
      const timer = setTimeout(() => {
        finish();
        reject(new BridgeError(`no "${type}" within ${timeoutMs} ms`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        super.off(name, listener);
        super.off("exit", onExit);
      };
      super.on(name, listener);
      super.on("exit", onExit);
    });
  }

  /** Every event from now until the bridge ends. */
  async *[Symbol.asyncIterator](): AsyncGenerator<BridgeEvent> {
    const queue: BridgeEvent[] = [];
    let wake: (() => void) | undefined;
    let ended = this.exitCode !== undefined;
    const onEvent = (event: BridgeEvent) => { queue.push(event); wake?.(); };
    const onExit = () => { ended = true; wake?.(); };
    this.on("event", onEvent);
    this.on("exit", onExit);
    try {
      for (;;) {
        while (queue.length > 0) yield queue.shift()!;
        if (ended) return;
        await new Promise<void>((resolve) => { wake = resolve; });
        wake = undefined;
      }
    } finally {
      this.off("event", onEvent);
      this.off("exit", onExit);
    }
  }

  private receive(line: string): void {
    this.options.trace?.("out", line);
    let event: BridgeEvent;
    try {
      event = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof event !== "object" || event === null || typeof event.t !== "string") return;
    const key = `${event.t} ${"id" in event ? event.id : ""}`;
    this.answers.get(key)?.shift()?.(event);
    this.emit(event.t === "error" ? "command_error" : event.t, event);
    this.emit("event", event);
  }

  private send(cmd: CommandName, args: object = {}): void {
    const line = JSON.stringify(commandLine(cmd, args));
    this.options.trace?.("in", line);
    this.child?.stdin.write(line + "\n");
  }

  private answer<T extends BridgeEvent>(type: T["t"], id: number): Promise<T> {
    return new Promise((resolve, reject) => {
      const key = `${type} ${id}`;
      const waiting = this.answers.get(key) ?? [];
      waiting.push((event) => resolve(event as T));
      this.answers.set(key, waiting);
      void this.exited?.then(() => reject(new BridgeError(`the bridge ended before "${type}"`)));
    });
  }

  /** Any command as an object, sent as it is (for what the methods do not cover). */
  sendLine(command: Record<string, unknown>): void {
    const line = JSON.stringify(command);
    this.options.trace?.("in", line);
    this.child?.stdin.write(line + "\n");
  }

  ping(args: PingArgs = {}): Promise<Pong> {
    const answer = this.answer<Pong>("pong", args.id ?? 0);
    this.send("ping", args);
    return answer;
  }

  /** Sends "quit" (the controllers are shut down) and resolves with the exit status. */
  async quit(timeoutMs = 5_000): Promise<number | null> {
    this.stopRenewing();
    if (this.exitCode === undefined) {
      this.send("quit");
      const timer = setTimeout(() => this.child?.kill("SIGKILL"), timeoutMs);
      await this.exited;
      clearTimeout(timer);
    }
    return this.exitCode ?? null;
  }

  /** A "joy_conn" for every controller (and "joy_motion" for a resting one). */
  joyList(): void { this.send("joy_list"); }
  /** A steady tone of ms (15 ms frames), amp 0..1, low and high band in Hz. */
  rumble(args: RumbleArgs = {}): void { this.send("rumble", args); }
  rumbleSeq(args: RumbleSeqArgs = {}): void { this.send("rumble_seq", args); }
  /** Player lights: bits 0-3 steady, 4-7 flashing. */
  lights(args: LightsArgs = {}): void { this.send("lights", args); }
  /** No side: the right Joy-Cons. */
  homeLed(args: HomeLedArgs = {}): void { this.send("home_led", args); }
  joyFind(args: JoyFindArgs = {}): void { this.send("joy_find", args); }

  /** "joy_gyro" events while on; renewed before its 20 s run out (renewGyroMs). */
  imuStream(args: ImuStreamArgs = {}): void {
    if (args.on) this.streams.add(args.side);
    else if (args.side === undefined || args.side === "") this.streams.clear();
    else this.streams.delete(args.side);
    this.send("imu_stream", args);
  }

  asrStart(args: AsrStartArgs = {}): void { this.send("asr_start", args); }
  asrStop(): void { this.send("asr_stop"); }
  /** Listen for the phone on port (0: any); no name: the computer name. */
  tdStart(args: TdStartArgs = {}): void { this.send("td_start", args); }
  tdStop(): void { this.send("td_stop"); }
  /** Send the text d to the phone ep (a "td_pkt"'s "ep"). */
  tdSend(args: TdSendArgs): void { this.send("td_send", args); }

  displayMm(args: DisplayMmArgs = {}): Promise<DisplayMm> {
    const answer = this.answer<DisplayMm>("display_mm", args.id ?? 0);
    this.send("display_mm", args);
    return answer;
  }

  /** Every display, with the identifier displayMm takes. */
  displayList(args: DisplayListArgs = {}): Promise<DisplayList> {
    const answer = this.answer<DisplayList>("display_list", args.id ?? 0);
    this.send("display_list", args);
    return answer;
  }

  private stopRenewing(): void {
    if (this.renewer !== undefined) clearInterval(this.renewer);
    this.renewer = undefined;
  }
}
