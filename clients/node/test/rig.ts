// What the client tests share: the programs under test, a simulated controller on the bridge's
// virtual HID socket, and the recording of each session for the protocol check.
import { ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { appendFileSync, chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export const SCALE = Number(process.env.QUORVEL_TEST_TIME_SCALE ?? "1");
export const TIMEOUT_MS = 5_000 * SCALE;
export const BRIDGE = process.env.QUORVEL_BRIDGE ?? "quorvel-bridge";
export const SIMULATOR = process.env.QUORVEL_JOYCON_SIM ?? "quorvel-joycon-sim";
export const SCHEMA_DIR = process.env.QUORVEL_SCHEMA_DIR ?? join(__dirname, "..", "..", "..", "..", "docs", "schema");

export function workdir(): { path: string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), "quorvel-node-"));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}

/** An executable shell script in dir; its path. */
export function writeScript(dir: string, name: string, body: string): string {
  const path = join(dir, name);
  writeFileSync(path, "#!/bin/sh\n" + body + "\n");
  chmodSync(path, 0o755);
  return path;
}

/** The bridge takes controllers from a socket in dir and finds no Avahi daemon. */
export function bridgeEnv(dir: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    QUORVEL_BRIDGE_VHID: join(dir, "vhid.sock"),
    DBUS_SYSTEM_BUS_ADDRESS: "unix:path=" + join(dir, "no-bus"),
  };
  delete env.QUORVEL_BRIDGE_NO_JOY;
  delete env.DISPLAY;
  return env;
}

/** A trace for Bridge that keeps the lines and, with QUORVEL_TEST_RECORD_DIR, records them as
 *  <name>.<pid>.in and .out once attach() knows the pid. */
export class Recording {
  readonly lines: Array<["in" | "out", string]> = [];
  private stem: string | undefined;

  constructor(private readonly name: string) {}

  trace = (direction: "in" | "out", line: string): void => {
    this.lines.push([direction, line]);
    if (this.stem) appendFileSync(`${this.stem}.${direction}`, line + "\n");
  };

  attach(pid: number | undefined): void {
    const dir = process.env.QUORVEL_TEST_RECORD_DIR;
    if (!dir || pid === undefined) return;
    this.stem = join(dir, `${this.name}.${pid}`);
    for (const [direction, line] of this.lines) appendFileSync(`${this.stem}.${direction}`, line + "\n");
  }

  sent(): unknown[] {
    return this.lines.filter(([direction]) => direction === "in").map(([, line]) => JSON.parse(line));
  }
}

/** quorvel-joycon-sim as a child: console commands in, one JSON line per output out. */
export class Simulator {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly records: Array<Record<string, unknown>> = [];
  private waiting: (() => void) | undefined;

  constructor(dir: string, ...args: string[]) {
    this.child = spawn(SIMULATOR, ["--socket", join(dir, "vhid.sock"), ...args],
      { stdio: ["pipe", "pipe", "inherit"] }) as unknown as ChildProcessWithoutNullStreams;
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      this.records.push(JSON.parse(line));
      this.waiting?.();
    });
  }

  command(text: string): void {
    this.child.stdin.write(text + "\n");
  }

  async waitFor(accept: (record: Record<string, unknown>) => boolean): Promise<Record<string, unknown>> {
    const deadline = Date.now() + TIMEOUT_MS;
    for (;;) {
      const index = this.records.findIndex(accept);
      if (index >= 0) return this.records.splice(0, index + 1)[index];
      if (Date.now() > deadline) throw new Error("the simulator never printed it");
      await new Promise<void>((resolve) => {
        this.waiting = resolve;
        setTimeout(resolve, 100);
      });
    }
  }

  stop(): Promise<void> {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      this.child.once("close", () => resolve());
      this.child.stdin.end();
    });
  }
}
