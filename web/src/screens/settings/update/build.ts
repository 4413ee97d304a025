// What this build says about updates: a build that still carries the placeholder host names no
// maker's update server, so it never checks.
declare const __TARVELIN_UPDATE_HOST__: string;

export const placeholderUpdateHost = "updates.tarvelin.example";

export const updatesOffInBuild = __TARVELIN_UPDATE_HOST__ === placeholderUpdateHost;
