// Bridge against the real bridge and simulated Joy-Cons.
import * as assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { Bridge, BridgeError, BridgeEvent, Button, EventsLost, Joy, buttonNames } from "../src";
import { BRIDGE, Recording, Simulator, TIMEOUT_MS, bridgeEnv, workdir, writeScript } from "./rig";

// At 160 and 320 Hz, amplitude 0.6 is this frame; the quiet frame ends every rumble.
const FRAME_AMP_0_6 = "00994066";
const QUIET_FRAME = "00014040";
// A simulated "rotate z 90" gives this "yaw" per event (turning left: negative).
const YAW_ROTATE_Z_90 = -1.3503;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function started(name: string, dir: string, renewGyroMs?: number, queueLength?: number) {
  const recording = new Recording(`node_client.${name}`);
  const bridge = await Bridge.start({
    program: BRIDGE, env: bridgeEnv(dir), strict: true, trace: recording.trace, renewGyroMs,
    readyTimeoutMs: TIMEOUT_MS, queueLength,
  });
  recording.attach(bridge.pid);
  return { bridge, recording };
}

describe("control channel", () => {
  const dir = workdir();
  after(() => dir.remove());

  test("ready, ping, an unknown command, the displays and quit", async () => {
    const { bridge, recording } = await started("control", dir.path);
    assert.equal(bridge.ready?.pid, bridge.pid);
    assert.deepEqual(await bridge.ping({ id: 7 }), { t: "pong", id: 7 });
    assert.deepEqual(await bridge.ping(), { t: "pong", id: 0 });
    const unknown = bridge.waitFor("error", undefined, TIMEOUT_MS);
    bridge.sendLine({ cmd: "PING", id: 2 });
    assert.equal((await unknown).msg, "未知命令 PING");
    // No X display here: all zeros, with the id back.
    assert.deepEqual(await bridge.displayMm({ id: 4 }),
      { t: "display_mm", id: 4, display: 0, w: 0, h: 0, ptw: 0, pth: 0, builtin: false });
    assert.deepEqual(await bridge.displayList({ id: 5 }), { t: "display_list", id: 5, displays: [] });
    assert.equal(await bridge.quit(), 0);
    assert.deepEqual(recording.sent().at(-1), { cmd: "quit" });
  });

  test("commands write their defaults; the iterator ends with the bridge", async () => {
    const { bridge, recording } = await started("defaults", dir.path);
    const seen: BridgeEvent[] = [];
    bridge.on("event", (event) => seen.push(event));
    const iterated = (async () => {
      const kinds: string[] = [];
      for await (const event of bridge) kinds.push(event.t);
      return kinds;
    })();
    const stopped = bridge.waitFor("td_listen", undefined, TIMEOUT_MS);
    bridge.rumble();
    bridge.rumbleSeq({ seq: [[30, 160, 320, 0]], prio: 5 });
    bridge.lights({ side: "L" });
    bridge.homeLed();
    bridge.joyFind();
    bridge.tdStop();
    await stopped;
    await bridge.ping({ id: 9 });
    bridge.sendLine({ cmd: "quit" });
    // td_listen comes from the receiver's own thread, so its order against pong is open. No
    // controller is connected, so strict mode warns of each of the five that reached none.
    const expected = ["pong", "td_listen", ...Array<string>(5).fill("warning")].sort();
    assert.deepEqual((await iterated).sort(), expected);
    assert.deepEqual(seen.map((event) => event.t).sort(), expected);
    assert.deepEqual(recording.sent(), [
      { cmd: "rumble", amp: 0.45, ms: 70, low: 160, high: 320 },
      { cmd: "rumble_seq", seq: [[30, 160, 320, 0]], prio: 5, force: false },
      { cmd: "lights", side: "L", mask: 1 },
      { cmd: "home_led", mode: "off" },
      { cmd: "joy_find", seconds: 3 },
      { cmd: "td_stop" },
      { cmd: "ping", id: 9 },
      { cmd: "quit" },
    ]);
    assert.equal(await bridge.quit(), 0);
  });
});

describe("controllers", () => {
  const dir = workdir();
  let bridge: Bridge;
  let recording: Recording;
  before(async () => ({ bridge, recording } = await started("controllers", dir.path, 300)));
  after(async () => {
    await bridge.quit();
    dir.remove();
  });

  test("a simulated Joy-Con through events, the iterator and a rumble", async () => {
    const connected = bridge.waitFor("joy_conn", undefined, TIMEOUT_MS);
    const first = bridge.waitFor("joy", undefined, TIMEOUT_MS);
    const simulator = new Simulator(dir.path, "--side", "R", "--serial", "SIM-R");
    assert.deepEqual(await connected,
      { t: "joy_conn", side: "R", id: "SIM-R", name: "Joy-Con (R)", connected: true });
    assert.equal((await first).b, 0);
    // The HOME light is the last step of its start-up, whose subcommands carry rumble frames too.
    await simulator.waitFor((line) => line.t === "home");

    simulator.command("press a zr");
    let pressed: Joy | undefined;
    for await (const event of bridge) {
      if (event.t === "joy" && event.b !== 0) { pressed = event; break; }
    }
    assert.deepEqual(buttonNames(pressed!.b), ["A", "ZR"]);
    assert.ok(pressed!.b & Button.ZR);

    bridge.rumble({ side: "R", amp: 0.6, ms: 60 });
    assert.equal((await simulator.waitFor((line) => line.t === "rumble")).frame, FRAME_AMP_0_6);
    await simulator.waitFor((line) => line.frame === QUIET_FRAME);

    simulator.command("rotate z 90");
    const gyro = bridge.waitFor("joy_gyro", (event) => event.yaw < -1, TIMEOUT_MS);
    bridge.imuStream({ side: "R", on: true });
    assert.ok(Math.abs((await gyro).yaw - YAW_ROTATE_Z_90) < 0.01);
    await sleep(1000);
    const on = JSON.stringify({ cmd: "imu_stream", side: "R", on: true });
    const renewals = () => recording.lines.filter(([dir, line]) => dir === "in" && line === on).length;
    const renewed = renewals();
    assert.ok(renewed >= 3, `only ${renewed} imu_stream lines in 1 s at one renewal per 0.3 s`);
    bridge.imuStream({ side: "R", on: false });
    await sleep(700);
    assert.equal(renewals(), renewed);

    const gone = bridge.waitFor("joy_conn", (event) => !event.connected, TIMEOUT_MS);
    simulator.command("disconnect");
    assert.equal((await gone).id, "SIM-R");
    await simulator.stop();
  });
});

describe("gyro streams per side", () => {
  const dir = workdir();
  after(() => dir.remove());

  test("all on, then R off: L stays on through the renewals, R stays off", async () => {
    const { bridge, recording } = await started("gyro_per_side", dir.path, 300);
    const simulators: Simulator[] = [];
    for (const side of ["L", "R"]) {
      const first = bridge.waitFor("joy", (joy) => joy.side === side, TIMEOUT_MS);
      simulators.push(new Simulator(dir.path, "--side", side, "--serial", `SIM-${side}`));
      await first;
    }
    const both = ["L", "R"].map((side) => bridge.waitFor("joy_gyro", (e) => e.side === side, TIMEOUT_MS));
    bridge.imuStream({ on: true });
    await Promise.all(both);
    bridge.imuStream({ side: "R", on: false });
    await bridge.ping({ id: 1 }); // the bridge handles lines in order: no R stream after this
    const counts: Record<string, number> = { L: 0, R: 0 };
    const count = (event: { side: string }) => { counts[event.side] += 1; };
    bridge.on("joy_gyro", count);
    await sleep(2500);
    bridge.off("joy_gyro", count);
    const sent = recording.sent().map((line) => JSON.stringify(line));
    const renewals = sent.slice(sent.indexOf('{"cmd":"imu_stream","side":"R","on":false}') + 1)
      .filter((line) => line.includes("imu_stream"));
    console.log(`gyro events in 2.5 s after all on, R off: ${JSON.stringify(counts)}; ${renewals.length} renewals: ${[...new Set(renewals)]}`);
    assert.equal(counts.R, 0);
    assert.ok(counts.L > 100, `L had ${counts.L}`);
    assert.ok(renewals.length >= 5);
    assert.deepEqual([...new Set(renewals)], ['{"cmd":"imu_stream","side":"L","on":true}']);
    await bridge.quit();
    for (const simulator of simulators) await simulator.stop();
  });
});

describe("start-up, the end and odd lines", () => {
  const dir = workdir();
  after(() => dir.remove());

  test("failures before ready are BridgeErrors with the reason", async () => {
    const silent = writeScript(dir.path, "silent-bridge", "exec sleep 30");
    const cases: Array<[string, string[], number | null, string | null, string]> = [
      [BRIDGE, ["--strcit"], 2, null, "unrecognized option '--strcit'"],
      [join(dir.path, "no-such-bridge"), [], null, null, "ENOENT (give its path if it is not on the PATH)"],
      [silent, [], null, "SIGKILL", 'did not say "ready" within 500 ms'],
    ];
    for (const [program, args, status, signal, words] of cases) {
      const bridge = new Bridge({ program, args, env: bridgeEnv(dir.path), stderr: null, readyTimeoutMs: 500 });
      await assert.rejects(bridge.start(), (error: unknown) => {
        assert.ok(error instanceof BridgeError, String(error));
        assert.ok(error.message.includes(words), error.message);
        if (status !== null) assert.equal(error.status, status);
        assert.equal(error.signal, signal);
        return true;
      });
    }
  });

  test("odd lines are skipped and counted, an unknown t goes to 'unknown' only", async () => {
    const odd = ['{"x":1}', '{"t":["joy"]}', '{"t":"pong","id":[1]}', '{"t":"pong","id":"1"}',
      "not json", "[1]", '{"t":"joy","side":"R"}', "null"];
    const unknown = ['{"t":"exit"}', '{"t":"newer_event","x":1}', '{"t":"__proto__"}', '{"t":"toString"}'];
    const lines = [...odd, ...unknown].map((line) => `'${line}'`).join(" ");
    const program = writeScript(dir.path, "chatty-bridge", `printf "%s\\n" ${lines}; exec "${BRIDGE}" "$@"`);
    const bridge = new Bridge({ program, env: bridgeEnv(dir.path), readyTimeoutMs: TIMEOUT_MS });
    const unknowns: unknown[] = [];
    bridge.on("unknown", (line) => unknowns.push(line.t));
    let exits = 0;
    bridge.on("exit", () => { exits += 1; });
    const events = bridge[Symbol.asyncIterator]();
    await bridge.start();
    assert.deepEqual(await bridge.ping({ id: 1 }), { t: "pong", id: 1 });
    assert.equal(bridge.skippedLines, odd.length);
    assert.deepEqual(unknowns, ["exit", "newer_event", "__proto__", "toString"]);
    assert.equal(exits, 0);
    assert.equal(await bridge.quit(), 0);
    const seen: string[] = [];
    for await (const event of events) seen.push(event.t);
    assert.deepEqual(seen, ["ready", "pong"]);
  });

  test("the bridge's standard error by callback", async () => {
    const lines: string[] = [];
    const bridge = await Bridge.start({ program: BRIDGE, args: ["--log-level", "debug"],
      env: bridgeEnv(dir.path), stderr: (line) => lines.push(line), readyTimeoutMs: TIMEOUT_MS });
    await bridge.ping({ id: 3 });
    await bridge.quit();
    assert.ok(lines.some((line) => line.includes('{"cmd":"ping","id":3}')), lines.join("\n"));
    assert.deepEqual(bridge.stderrLines, lines.slice(-20));
  });

  test("ids the bridge cannot echo are refused at the call", async () => {
    const { bridge } = await started("ids", dir.path);
    for (const bad of [1.5, "7", 2 ** 63, 2 ** 53, -(2 ** 53), Number.NaN, true]) {
      assert.throws(() => bridge.ping({ id: bad as number }), RangeError, String(bad));
      assert.throws(() => bridge.displayMm({ id: bad as number }), RangeError, String(bad));
    }
    for (const edge of [2 ** 53 - 1, -(2 ** 53 - 1)]) {
      assert.deepEqual(await bridge.ping({ id: edge }), { t: "pong", id: edge });
    }
    await bridge.quit();
  });

  test("everything pending fails at once when the bridge ends, and everything later", async () => {
    const { bridge } = await started("pending", dir.path);
    const warnings: Error[] = [];
    const onWarning = (warning: Error) => warnings.push(warning);
    process.on("warning", onWarning);
    const waiting: Array<Promise<unknown>> = [];
    for (let i = 0; i < 11; i += 1) waiting.push(bridge.waitFor("joy", undefined, 60_000));
    bridge.sendLine({ cmd: "quit" });
    waiting.push(bridge.ping({ id: 5 }), bridge.displayMm({ id: 6 })); // behind the quit
    const began = Date.now();
    for (const promise of waiting) {
      await assert.rejects(promise, (error: unknown) => error instanceof BridgeError && error.status === 0);
    }
    assert.ok(Date.now() - began < 1000);
    await assert.rejects(bridge.ping({ id: 7 }), /exit status 0/);
    await assert.rejects(bridge.waitFor("pong", undefined, 60_000), BridgeError);
    assert.throws(() => bridge.rumble(), BridgeError);
    const after: BridgeEvent[] = [];
    for await (const event of bridge) after.push(event as BridgeEvent);
    assert.deepEqual(after, []);
    assert.equal(await bridge.quit(), 0);
    await sleep(10);
    process.off("warning", onWarning);
    assert.deepEqual(warnings.map((warning) => warning.name), []);
  });

  test("a killed bridge fails what waits with its signal", async () => {
    const { bridge } = await started("killed", dir.path);
    const waiting = bridge.waitFor("joy", undefined, 60_000);
    process.kill(bridge.pid!, "SIGKILL");
    await assert.rejects(waiting, (error: unknown) => error instanceof BridgeError && error.signal === "SIGKILL");
  });
});

describe("iterators", () => {
  const dir = workdir();
  after(() => dir.remove());

  test("each iterator sees what comes after it is made", async () => {
    const { bridge } = await started("late_iterator", dir.path);
    const early = bridge[Symbol.asyncIterator]();
    await bridge.ping({ id: 1 });
    const late = bridge[Symbol.asyncIterator]();
    await bridge.ping({ id: 2 });
    bridge.sendLine({ cmd: "quit" });
    const ids = async (stream: AsyncIterable<BridgeEvent | EventsLost>) => {
      const seen: unknown[] = [];
      for await (const event of stream) seen.push(event.t === "pong" ? event.id : event.t);
      return seen;
    };
    assert.deepEqual(await ids(early), [1, 2]);
    assert.deepEqual(await ids(late), [2]);
  });

  test("an iterator read too slowly counts what it lost", async () => {
    const { bridge } = await started("lost", dir.path, undefined, 3);
    const events = bridge[Symbol.asyncIterator]();
    const answers = [];
    for (let id = 0; id < 10; id += 1) answers.push(bridge.ping({ id }));
    await Promise.all(answers);
    assert.deepEqual((await events.next()).value, { t: "pong", id: 0 });
    await bridge.ping({ id: 10 }); // room again: this one is kept
    bridge.sendLine({ cmd: "quit" });
    const rest: unknown[] = [];
    for await (const event of events) rest.push(event);
    assert.deepEqual(rest, [{ t: "pong", id: 1 }, { t: "pong", id: 2 }, { t: "events_lost", count: 7 },
      { t: "pong", id: 10 }]);
  });
});
