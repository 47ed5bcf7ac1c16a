// Which controllers' gyro streams are wanted, kept per side the way the bridge applies
// "imu_stream", so that renewing them never turns on a stream the parent stopped.
import type { SideSelector } from "./commands";
import type { Side } from "./events";

const SIDES: readonly Side[] = ["L", "R", "P"];

/** The bridge picks controllers for a "side" like this: none or "" is every controller; "L", "R"
 *  or "P" the controllers of that side; when none of that side is connected (or for any other
 *  text) the Pro Controllers stand in. A stream runs per controller, so an "all" followed by "R"
 *  off leaves L and P on and R off. */
export class GyroStreams {
  readonly wanted = new Set<Side>();
  private readonly connected = new Map<string, Side>(); // controller id -> side

  connection(side: Side, id: string, connected: boolean): void {
    if (connected) this.connected.set(id, side);
    else this.connected.delete(id);
  }

  /** Records an "imu_stream" as sent with this side and "on". */
  apply(side: SideSelector | undefined, on: boolean): void {
    for (const reached of this.reached(side)) {
      if (on) this.wanted.add(reached);
      else this.wanted.delete(reached);
    }
  }

  /** The sides to send again: those wanted with a controller of their own connected (a side
   *  with none would reach the Pro Controllers instead). */
  renewals(): Side[] {
    const connected = new Set(this.connected.values());
    return SIDES.filter((side) => this.wanted.has(side) && connected.has(side));
  }

  private reached(side: SideSelector | undefined): readonly Side[] {
    if (side === undefined || side === "") return SIDES;
    const connected = new Set(this.connected.values());
    if (connected.has(side)) return [side];
    if (connected.has("P")) return ["P"];
    // Nothing is reached now; the side named is what the parent means once one connects.
    return SIDES.includes(side) ? [side] : [];
  }
}
