import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import * as icons from "./icons";
import { CartIcon, MoonIcon, WarningIcon, iconProps } from "./icons";
import { brandInfo } from "./brand";

afterEach(cleanup);

const names = [
  "PlusIcon",
  "TrashIcon",
  "SaveIcon",
  "EyeIcon",
  "MoonIcon",
  "InfoIcon",
  "CupIcon",
  "ClockIcon",
  "ExternalLinkIcon",
  "ChartIcon",
  "MapIcon",
  "CartIcon",
  "WarningIcon",
  "DownloadIcon",
  "RefreshIcon",
] as const;

describe("icons", () => {
  it.each(names)("%s is a hidden, stroked 24 × 24 line drawing with no size", (name) => {
    const Icon = icons[name];
    const { container } = render(<Icon />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
    expect(svg.getAttribute("fill")).toBe("none");
    expect(svg.getAttribute("stroke")).toBe("currentColor");
    expect(svg.getAttribute("stroke-width")).toBe("2");
    expect(svg.getAttribute("stroke-linecap")).toBe("round");
    expect(svg.getAttribute("stroke-linejoin")).toBe("round");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.hasAttribute("width") || svg.hasAttribute("height")).toBe(false);
    expect(svg.children.length).toBeGreaterThan(0);
  });

  it("draws its elements in order", () => {
    const { container } = render(<CartIcon />);
    expect(Array.from(container.querySelector("svg")!.children, (e) => e.tagName)).toEqual([
      "circle",
      "circle",
      "path",
    ]);
  });

  it("applies the caller's attributes, but never lets an icon be announced", () => {
    const { container } = render(
      <WarningIcon
        aria-hidden="false"
        className="brandmark"
        style={{ width: 14, height: 14, color: "var(--danger)" }}
        strokeWidth={3}
      />,
    );
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("class")).toBe("brandmark");
    expect(svg.style.width).toBe("14px");
    expect(svg.style.color).toBe("var(--danger)");
    expect(svg.getAttribute("stroke-width")).toBe("3");
  });

  it("takes the colour of the text around it", () => {
    const { container } = render(
      <span style={{ color: "rgb(1, 2, 3)" }}>
        <MoonIcon />
      </span>,
    );
    const svg = container.querySelector("svg")!;
    expect(iconProps.stroke).toBe("currentColor");
    expect(getComputedStyle(svg).color).toBe("rgb(1, 2, 3)");
  });
});

describe("brandInfo", () => {
  it("names the product", () => {
    expect(brandInfo).toEqual({
      ascii: "Tarvelin",
      bn: "তারভেলিন",
      tagline: "ওয়াক্ত ও বিরতির পাহারাদার",
    });
  });
});
