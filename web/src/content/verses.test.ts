/// <reference types="vite/client" />
// The verse table must match the package it was taken from, character for character.
import { describe, expect, it } from "vitest";
import quranText from "quran-json/dist/quran_bn.json?raw";
import { verses } from "./index";

interface PackageChapter {
  id: number;
  verses: { id: number; text: string; translation: string }[];
}

const quran = JSON.parse(quranText) as PackageChapter[];

const expectedRefs: [string, string][] = [
  ["salat", "সূরা আল-বাকারা ২:৪৫"],
  ["salat", "সূরা আল-বাকারা ২:২৩৮"],
  ["salat", "সূরা আল-আনকাবূত ২৯:৪৫"],
  ["salat", "সূরা আন-নিসা ৪:১০৩"],
  ["salat", "সূরা ত্বা-হা ২০:১৪"],
  ["salat", "সূরা আল-মাউন ১০৭:৪-৫"],
  ["salat", "সূরা মারইয়াম ১৯:৫৯"],
  ["salat", "সূরা আল-মুমিনূন ২৩:১-২"],
  ["salat", "সূরা আল-বাকারা ২:১৫৩"],
  ["salat", "সূরা আল-মাআরিজ ৭০:৩৪-৩৫"],
  ["mawt", "সূরা আলি ইমরান ৩:১৮৫"],
  ["mawt", "সূরা আল-আনকাবূত ২৯:৫৭"],
  ["mawt", "সূরা আল-জুমুআ ৬২:৮"],
  ["mawt", "সূরা আন-নিসা ৪:৭৮"],
  ["mawt", "সূরা আল-মুনাফিকূন ৬৩:১১"],
  ["mawt", "সূরা ক্বাফ ৫০:১৯"],
  ["mawt", "সূরা আল-মুলক ৬৭:২"],
  ["mawt", "সূরা আল-মুনাফিকূন ৬৩:৯"],
  ["mawt", "সূরা আল-হাদীদ ৫৭:২০"],
  ["mawt", "সূরা আল-হাশর ৫৯:১৯"],
];

function fromPackage(ref: string) {
  const ascii = ref.replace(/[০-৯]/g, (d) => String(d.charCodeAt(0) - 0x09e6));
  const [, surah, first, last] = /(\d+):(\d+)(?:-(\d+))?$/.exec(ascii)!;
  const chapter = quran.find((c) => c.id === Number(surah))!;
  const picked = chapter.verses.filter(
    (v) => v.id >= Number(first) && v.id <= Number(last ?? first),
  );
  expect(picked.length).toBe(Number(last ?? first) - Number(first) + 1);
  return {
    ar: picked.map((v) => v.text).join(" "),
    bn: picked.map((v) => v.translation).join(" "),
  };
}

describe("verse table", () => {
  it("holds the twenty references in table order", () => {
    expect(verses.map((v) => [v.topic, v.ref])).toEqual(expectedRefs);
  });

  it.each(expectedRefs.map(([, ref], i) => [i, ref]))("%i %s matches the package", (i, ref) => {
    const verse = verses[i as number];
    const expected = fromPackage(ref as string);
    expect(verse.ar).toBe(expected.ar);
    expect(verse.bn).toBe(expected.bn);
    // Vowel marks (harakat) are present.
    expect(verse.ar).toMatch(/[\u064B-\u0652]/);
  });
});
