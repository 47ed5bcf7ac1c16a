export * from "./bridge";
export * from "./buttons";
export * from "./commands";
export * from "./event_stream";
export * from "./events";
