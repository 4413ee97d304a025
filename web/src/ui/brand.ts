/** The product's names as the page knows them. */
export const brandInfo = {
  ascii: "Tarvelin",
  bn: "তারভেলিন",
  tagline: "ওয়াক্ত ও বিরতির পাহারাদার",
} as const;
