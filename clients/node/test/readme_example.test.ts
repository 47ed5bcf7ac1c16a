// The README's example, run as it stands from a CommonJS project that installed the packed
// package (run_node_client.sh sets QUORVEL_README_EXAMPLE to it): it pings, then quits when
// HOME is pressed on a simulated right Joy-Con.
import * as assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { test } from "node:test";
import { BRIDGE, Simulator, TIMEOUT_MS, bridgeEnv, workdir } from "./rig";

const example = process.env.QUORVEL_README_EXAMPLE;

test("the README's example", { skip: example === undefined && "QUORVEL_README_EXAMPLE not set" }, async () => {
  const dir = workdir();
  const child = spawn(process.execPath, [example!], {
    env: { ...bridgeEnv(dir.path), QUORVEL_BRIDGE: BRIDGE }, stdio: ["ignore", "pipe", "inherit"],
  });
  const lines: string[] = [];
  let seen: ((line: string) => void) | undefined;
  createInterface({ input: child.stdout }).on("line", (line) => { lines.push(line); seen?.(line); });
  const printed = (pattern: RegExp) => new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`never printed ${pattern}: ${lines.join("\n")}`)), TIMEOUT_MS);
    const check = () => {
      if (lines.some((line) => pattern.test(line))) { clearTimeout(timer); resolve(); }
    };
    seen = check;
    check();
  });
  const exited = new Promise<number | null>((resolve) => child.on("close", resolve));
  let simulator: Simulator | undefined;
  try {
    await printed(/'pong'/);
    simulator = new Simulator(dir.path, "--side", "R", "--serial", "SIM-R");
    await printed(/^R \[\]$/);
    simulator.command("press home");
    await printed(/^R \[ 'Home' \]$/);
    assert.equal(await exited, 0);
    assert.ok(lines.includes("exit status 0"), lines.join("\n"));
  } finally {
    child.kill();
    await simulator?.stop();
    dir.remove();
  }
});
