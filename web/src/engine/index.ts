export * from "./records";
export * from "./occurrences";
export * from "./storage";
export * from "./decision";
