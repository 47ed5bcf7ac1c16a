// EventStream: one async iterator of the bridge's events, with a bounded queue of its own.
import type { BridgeEvent } from "./events";

/** Made by this client, not the bridge: an iterator that was not read fast enough lost count
 *  events here (the ones before it and after it came in order). */
export interface EventsLost { t: "events_lost"; count: number }

/** Every event from the moment it is made until the bridge ends (or the loop is left). Events
 *  wait here until they are read; past limit waiting, newer events are lost and counted, and
 *  the reader meets one EventsLost where they were lost (never a silent gap). */
export class EventStream implements AsyncIterableIterator<BridgeEvent | EventsLost> {
  private readonly queue: Array<BridgeEvent | EventsLost> = [];
  private lost = 0;
  private ended = false;
  private wake: (() => void) | undefined;

  constructor(private readonly limit: number, private readonly onClose: (stream: EventStream) => void) {}

  put(event: BridgeEvent): void {
    if (this.queue.length >= this.limit) {
      this.lost += 1;
      return;
    }
    this.flushLost();
    this.queue.push(event);
    this.wake?.();
  }

  end(): void {
    this.flushLost();
    this.ended = true;
    this.wake?.();
  }

  async next(): Promise<IteratorResult<BridgeEvent | EventsLost>> {
    while (this.queue.length === 0) {
      if (this.ended) return { done: true, value: undefined };
      await new Promise<void>((resolve) => { this.wake = resolve; });
      this.wake = undefined;
    }
    return { done: false, value: this.queue.shift()! };
  }

  /** Leaving a for-await loop ends the stream: it stops keeping events. */
  async return(): Promise<IteratorResult<BridgeEvent | EventsLost>> {
    this.onClose(this);
    this.queue.length = 0;
    this.ended = true;
    return { done: true, value: undefined };
  }

  [Symbol.asyncIterator](): this {
    return this;
  }

  private flushLost(): void {
    if (this.lost === 0) return;
    this.queue.push({ t: "events_lost", count: this.lost });
    this.lost = 0;
  }
}
