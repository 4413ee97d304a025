export type VerseTopic = "salat" | "mawt";

export interface Verse {
  /** Arabic text of the referenced verse or verses, with full vowel marks. */
  ar: string;
  /** Bengali rendering of the same. */
  bn: string;
  /** "সূরা " + the surah's name + chapter:verse in Bengali digits. */
  ref: string;
  topic: VerseTopic;
}

export interface BreakTip {
  title: string;
  body: string;
}

/** Colours a lock screen sets as --vaccent, --vink and --vtint. */
export interface LockTheme {
  accent: string;
  ink: string;
  tint: string;
}
