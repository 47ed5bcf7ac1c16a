export * from "./bridge";
export * from "./buttons";
export * from "./commands";
export * from "./events";
