import type { LockTheme, VerseTopic } from "./types";

const theme = (accent: string, ink: string, tint: string): LockTheme => ({ accent, ink, tint });

/** Five themes per topic. */
export const verseThemes: Readonly<Record<VerseTopic, readonly LockTheme[]>> = {
  salat: [
    theme("#38bdf8", "#f0f7ff", "#071a3a"),
    theme("#34d399", "#effff7", "#05231c"),
    theme("#2dd4bf", "#ecfeff", "#04252a"),
    theme("#60a5fa", "#f2f7ff", "#0a1836"),
    theme("#4ade80", "#f2fff5", "#062616"),
  ],
  mawt: [
    theme("#fbbf24", "#fff8e7", "#2a1c04"),
    theme("#a78bfa", "#f8f4ff", "#1c1038"),
    theme("#fb7185", "#fff1f3", "#2b0d18"),
    theme("#f0abfc", "#fdf2ff", "#260c2c"),
    theme("#fcd34d", "#fffbe9", "#2b2205"),
  ],
};

export const breakThemes: readonly LockTheme[] = [
  theme("#34d399", "#effff7", "#052a20"),
  theme("#2dd4bf", "#ecfeff", "#04262b"),
  theme("#a3e635", "#f7ffe8", "#17250a"),
  theme("#38bdf8", "#f0f9ff", "#062338"),
];
