export type { BreakTip, LockTheme, Verse, VerseTopic } from "./types";
export { verses } from "./verses.generated";
export { breakTips } from "./tips";
export { breakThemes, verseThemes } from "./themes";
export { breakTheme, seededShuffle, shuffleNext, tipOrder, verseOrder, verseTheme } from "./order";
