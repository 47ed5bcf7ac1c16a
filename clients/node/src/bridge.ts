// Bridge: starts the bridge, sends its commands and hands out its events (EventEmitter, async
// iteration, Promises).
import { ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { EventEmitter } from "node:events";
import { createInterface } from "node:readline";
import { debuglog } from "node:util";
import {
  AsrStartArgs, CommandName, DisplayListArgs, DisplayMmArgs, HomeLedArgs, ImuStreamArgs,
  JoyFindArgs, LightsArgs, PingArgs, RumbleArgs, RumbleSeqArgs, TdSendArgs, TdStartArgs,
  commandLine,
} from "./commands";
import { EventStream } from "./event_stream";
import {
  BridgeEvent, DisplayList, DisplayMm, ErrorEvent, EventMap, EventType, Pong, Ready, isEvent,
  isEventType,
} from "./events";
import { GyroStreams } from "./gyro_streams";

const debug = debuglog("quorvel");

/** An "imu_stream" with on: true lasts 20 s; it is sent again this often while wanted. */
export const GYRO_RENEW_MS = 15_000;
/** Events an iterator keeps unread before it loses newer ones (counted, see EventStream). */
export const QUEUE_LENGTH = 4096;
/** The last lines of the bridge's standard error kept for BridgeError. */
const STDERR_KEPT = 20;

export interface BridgeOptions {
  /** The bridge program: its path, or its name on the PATH (default "quorvel-bridge"). */
  program?: string;
  args?: string[];
  env?: NodeJS.ProcessEnv;
  /** Pass --strict: "warning" events for likely mistakes. Use it while developing. */
  strict?: boolean;
  /** Milliseconds between renewals of a wanted gyro stream; null: no renewal. */
  renewGyroMs?: number | null;
  /** Called with "in" for every line sent and "out" for every line read. */
  trace?: (direction: "in" | "out", line: string) => void;
  /** Called with every line the bridge writes to its standard error (default: written to this
   *  process's standard error); null: dropped. */
  stderr?: ((line: string) => void) | null;
  /** How long start() waits for "ready" (default 10 s). */
  readyTimeoutMs?: number;
  /** Events each iterator keeps unread before it loses newer ones (default 4096). */
  queueLength?: number;
}

/** The emitter's events: every protocol event under its "t", except the protocol's "error"
 *  (an unknown command), which is "command_error" because an EventEmitter throws an "error"
 *  nobody listens to; "event" for every event; "unknown" with the decoded line of a "t" this
 *  client does not know (a newer bridge's event); "exit" with the exit status. */
export type EmitterEvents = Omit<EventMap, "error"> & {
  command_error: ErrorEvent;
  event: BridgeEvent;
  unknown: Record<string, unknown>;
  exit: number | null;
};

/** The bridge could not be started, or it ended: status is its exit status (null when a signal
 *  ended it, then signal names it); stderr holds the last lines it wrote there. */
export class BridgeError extends Error {
  constructor(message: string, readonly status: number | null = null,
    readonly signal: NodeJS.Signals | null = null, readonly stderr: readonly string[] = []) {
    super(message);
    this.name = "BridgeError";
  }
}

interface Waiter {
  type: EventType;
  accept?: (event: never) => boolean;
  resolve: (event: BridgeEvent) => void;
  reject: (error: Error) => void;
}

/** The bridge echoes an "id" only when it is an integer; a JavaScript number holds one exactly
 *  up to 2**53 - 1. */
function checkedId(id: unknown): number {
  if (!Number.isSafeInteger(id)) {
    throw new RangeError(`id must be an integer from -(2**53-1) to 2**53-1, not ${String(id)}: the bridge could not echo it`);
  }
  return id as number;
}

export interface Bridge {
  on<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
  once<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
  off<K extends keyof EmitterEvents>(name: K, listener: (payload: EmitterEvents[K]) => void): this;
}

export class Bridge extends EventEmitter {
  ready: Ready | undefined;
  exitCode: number | null | undefined;
  exitSignal: NodeJS.Signals | null | undefined;
  /** Lines that were no event of the protocol (NODE_DEBUG=quorvel shows them). */
  skippedLines = 0;
  private readonly options: BridgeOptions;
  private child: ChildProcessWithoutNullStreams | undefined;
  private readonly answers = new Map<string, Array<Waiter>>();
  private readonly waiters = new Set<Waiter>();
  private readonly streams = new Set<EventStream>();
  private readonly gyro = new GyroStreams();
  private readonly stderrTail: string[] = [];
  private renewer: NodeJS.Timeout | undefined;
  private exited: Promise<number | null> | undefined;
  private ended: BridgeError | undefined;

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

  /** The last lines the bridge wrote to its standard error. */
  get stderrLines(): readonly string[] {
    return [...this.stderrTail];
  }

  /** Starts the bridge and resolves once it has said "ready". Rejects with BridgeError when
   *  the program cannot be run or ends (or says nothing) before "ready", with the first line
   *  it wrote to standard error. */
  async start(): Promise<Ready> {
    const program = this.options.program ?? "quorvel-bridge";
    const args = [...(this.options.args ?? []), ...(this.options.strict ? ["--strict"] : [])];
    const child = spawn(program, args, { env: this.options.env ?? process.env, stdio: "pipe" });
    this.child = child;
    child.stdin.on("error", () => {}); // a bridge that has gone: its exit tells
    let spawnError: Error | undefined;
    this.exited = new Promise((resolve) => {
      child.once("error", (error) => { spawnError = error; });
      child.once("close", (code, signal) => {
        this.exitCode = code;
        this.exitSignal = signal;
        this.finish(spawnError);
        this.emit("exit", code);
        resolve(code);
      });
    });
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on("line", (line) => this.receive(line));
    createInterface({ input: child.stderr, crlfDelay: Infinity }).on("line", (line) => this.receiveStderr(line));
    const timeoutMs = this.options.readyTimeoutMs ?? 10_000;
    try {
      this.ready = await this.waitFor("ready", undefined, timeoutMs);
    } catch (error) {
      if (this.ended === undefined) {
        child.kill("SIGKILL");
        await this.exited;
        throw this.error(`${program} did not say "ready" within ${timeoutMs} ms`, true);
      }
      throw spawnError !== undefined ? this.ended : this.error(`${program} ended before "ready"`, true);
    }
    const renew = this.options.renewGyroMs === undefined ? GYRO_RENEW_MS : this.options.renewGyroMs;
    if (renew !== null) {
      this.renewer = setInterval(() => {
        for (const side of this.gyro.renewals()) this.send("imu_stream", { side, on: true });
      }, renew);
      this.renewer.unref();
    }
    return this.ready;
  }

  /** The next event of a type for which accept is true; rejects with BridgeError at the
   *  timeout, or at once when the bridge has ended or ends. */
  waitFor<T extends EventType>(type: T, accept?: (event: EventMap[T]) => boolean,
    timeoutMs = 5_000): Promise<EventMap[T]> {
    if (this.ended !== undefined) return Promise.reject(this.ended);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new BridgeError(`no "${type}" within ${timeoutMs} ms`));
      }, timeoutMs);
      const waiter: Waiter = {
        type, accept: accept as Waiter["accept"],
        resolve: (event) => { clearTimeout(timer); resolve(event as EventMap[T]); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      this.waiters.add(waiter);
    });
  }

  /** Every event from now until the bridge ends (or the loop is left), each iterator with its
   *  own queue: events it has not read wait there, up to queueLength; past that an
   *  "events_lost" counts the ones it lost. */
  [Symbol.asyncIterator](): EventStream {
    const stream = new EventStream(this.options.queueLength ?? QUEUE_LENGTH, (gone) => this.streams.delete(gone));
    if (this.ended !== undefined) stream.end();
    else this.streams.add(stream);
    return stream;
  }

  private receive(line: string): void {
    this.options.trace?.("out", line);
    let decoded: unknown;
    try {
      decoded = JSON.parse(line);
    } catch {
      decoded = undefined;
    }
    const object = typeof decoded === "object" && decoded !== null && !Array.isArray(decoded)
      ? decoded as Record<string, unknown> : undefined;
    if (object !== undefined && typeof object.t === "string" && !isEventType(object.t)) {
      debug("an event of unknown type %j", object.t);
      this.emit("unknown", object);
      return;
    }
    if (object === undefined || !isEventType(object.t) || !isEvent(object as Record<string, unknown> & { t: EventType })) {
      this.skippedLines += 1;
      debug("skipped a line that is no event (%d so far): %s", this.skippedLines, line.slice(0, 200));
      return;
    }
    this.deliver(object as unknown as BridgeEvent);
  }

  private deliver(event: BridgeEvent): void {
    if (event.t === "joy_conn") this.gyro.connection(event.side, event.id, event.connected);
    // An answer is the event of the type asked for that echoes the request's id.
    if ("id" in event) this.answers.get(`${event.t} ${event.id}`)?.shift()?.resolve(event);
    for (const waiter of [...this.waiters]) {
      if (waiter.type === event.t && (!waiter.accept || waiter.accept(event as never))) {
        this.waiters.delete(waiter);
        waiter.resolve(event);
      }
    }
    this.emit(event.t === "error" ? "command_error" : event.t, event);
    this.emit("event", event);
    for (const stream of this.streams) stream.put(event);
  }

  private receiveStderr(line: string): void {
    this.stderrTail.push(line);
    if (this.stderrTail.length > STDERR_KEPT) this.stderrTail.shift();
    const forward = this.options.stderr === undefined
      ? (text: string) => process.stderr.write(text + "\n") : this.options.stderr;
    forward?.(line);
  }

  /** The bridge has ended: every request still waiting and every later one fails with its exit
   *  status. */
  private finish(spawnError: Error | undefined): void {
    this.stopRenewing();
    const program = this.options.program ?? "quorvel-bridge";
    this.ended = spawnError !== undefined
      ? new BridgeError(`cannot start ${program}: ${spawnError.message}` +
        ((spawnError as NodeJS.ErrnoException).code === "ENOENT" ? " (give its path if it is not on the PATH)" : ""))
      : this.error("the bridge ended");
    for (const waiter of this.waiters) waiter.reject(this.ended);
    this.waiters.clear();
    for (const waiting of this.answers.values()) for (const waiter of waiting) waiter.reject(this.ended);
    this.answers.clear();
    for (const stream of this.streams) stream.end();
    this.streams.clear();
  }

  /** A BridgeError naming the exit status and what the bridge said on standard error. */
  private error(what: string, firstLine = false): BridgeError {
    let message = what;
    if (this.exitSignal) message += `: signal ${this.exitSignal}`;
    else if (this.exitCode !== undefined && this.exitCode !== null) message += `: exit status ${this.exitCode}`;
    const said = this.stderrTail;
    if (said.length > 0) message += ": " + (firstLine ? said[0] : said[said.length - 1]);
    return new BridgeError(message, this.exitCode ?? null, this.exitSignal ?? null, [...said]);
  }

  /** Writes the command; throws BridgeError once the bridge has ended. */
  private send(cmd: CommandName, args: object = {}): void {
    this.write(commandLine(cmd, args));
  }

  private write(command: Record<string, unknown>): void {
    if (this.ended !== undefined) throw this.ended;
    const line = JSON.stringify(command);
    this.options.trace?.("in", line);
    this.child?.stdin.write(line + "\n");
  }

  /** Sends a command the bridge answers with the same "id": a Promise of that answer. */
  private request<T extends BridgeEvent>(type: T["t"], cmd: CommandName, args: { id?: number }): Promise<T> {
    const id = checkedId(args.id ?? 0);
    return new Promise((resolve, reject) => {
      this.send(cmd, args);
      const key = `${type} ${id}`;
      const waiting = this.answers.get(key) ?? [];
      waiting.push({ type, resolve: (event) => resolve(event as T), reject });
      this.answers.set(key, waiting);
    });
  }

  /** Any command as an object, sent as it is (for what the methods do not cover). */
  sendLine(command: Record<string, unknown>): void {
    this.write(command);
  }

  /** A Promise of the "pong"; id must be an integer (see checkedId). */
  ping(args: PingArgs = {}): Promise<Pong> {
    return this.request<Pong>("pong", "ping", args);
  }

  /** Sends "quit" (the controllers are shut down) and resolves with the exit status. */
  async quit(timeoutMs = 5_000): Promise<number | null> {
    this.stopRenewing();
    if (this.ended === undefined) {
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
    this.send("imu_stream", args);
    this.gyro.apply(args.side, args.on ?? false);
  }

  asrStart(args: AsrStartArgs = {}): void { this.send("asr_start", args); }
  asrStop(): void { this.send("asr_stop"); }
  /** Listen for the phone on port (0: any); no name: the computer name. */
  tdStart(args: TdStartArgs = {}): void { this.send("td_start", args); }
  tdStop(): void { this.send("td_stop"); }
  /** Send the text d to the phone ep (a "td_pkt"'s "ep"). */
  tdSend(args: TdSendArgs): void { this.send("td_send", args); }

  /** A Promise of the answer; id as for ping. */
  displayMm(args: DisplayMmArgs = {}): Promise<DisplayMm> {
    return this.request<DisplayMm>("display_mm", "display_mm", args);
  }

  /** Every display, with the identifier displayMm takes. */
  displayList(args: DisplayListArgs = {}): Promise<DisplayList> {
    return this.request<DisplayList>("display_list", "display_list", args);
  }

  private stopRenewing(): void {
    if (this.renewer !== undefined) clearInterval(this.renewer);
    this.renewer = undefined;
  }
}
