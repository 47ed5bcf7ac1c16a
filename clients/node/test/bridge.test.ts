// Bridge against the real bridge and a simulated right Joy-Con.
import * as assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { Bridge, BridgeEvent, Button, Joy, buttonNames } from "../src";
import { BRIDGE, Recording, Simulator, TIMEOUT_MS, bridgeEnv, workdir } from "./rig";

// At 160 and 320 Hz, amplitude 0.6 is this frame; the quiet frame ends every rumble.
const FRAME_AMP_0_6 = "00994066";
const QUIET_FRAME = "00014040";
// A simulated "rotate z 90" gives this "yaw" per event (turning left: negative).
const YAW_ROTATE_Z_90 = -1.3503;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function started(name: string, dir: string, renewGyroMs?: number) {
  const recording = new Recording(`node_client.${name}`);
  const bridge = await Bridge.start({
    program: BRIDGE, env: bridgeEnv(dir), strict: true, trace: recording.trace, renewGyroMs,
    readyTimeoutMs: TIMEOUT_MS,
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
