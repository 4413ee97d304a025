// What the browser tests share: the built page served from a local port and a headless
// Chromium with a profile of its own. Not a test file itself: `node --test e2e/` runs only
// files named *.test.mjs.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const webDir = resolve(fileURLToPath(import.meta.url), "../..");
const distDir = resolve(process.env.E2E_DIST ?? join(webDir, "dist"));
export const outDir = join(webDir, "e2e-output");

const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
};

function serveDist() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = normalize(join(distDir, path === "/" ? "index.html" : path));
    if (!file.startsWith(distDir + sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      "content-type": contentTypes[extname(file)] ?? "application/octet-stream",
    });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// Serves the built page and starts Chromium with a fresh profile named from `profilePrefix`.
// Gives the page's address (`base`), the browser `context` and `close()`, which undoes both.
export async function launchBrowser(profilePrefix) {
  assert.ok(
    existsSync(join(distDir, "index.html")),
    "build the page first: cd web && npx vite build",
  );
  mkdirSync(outDir, { recursive: true });
  let server;
  let profile;
  let context;
  const close = async () => {
    await context?.close();
    server?.close();
    if (profile) rmSync(profile, { recursive: true, force: true });
  };
  try {
    server = await serveDist();
    profile = mkdtempSync(join(tmpdir(), profilePrefix));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
  } catch (error) {
    await close();
    throw error;
  }
  return { base: `http://127.0.0.1:${server.address().port}/`, context, close };
}
