// Set-up of every page test file (vite.config.ts): each test starts on an empty page with real
// timers and nothing of the test before it still running, even when that one timed out.
import { assertRunning, openActScopes, runOwned } from "./ownership";
import { cleanup, configure, getConfig } from "@testing-library/react";
import { afterEach, aroundEach, vi } from "vitest";

// findBy… and waitFor wait on their condition; on a loaded machine that can take a while.
const wrapAsync = getConfig().asyncWrapper;
configure({
  asyncUtilTimeout: 30_000,
  asyncWrapper: (callback) => {
    assertRunning("waitFor()");
    return wrapAsync(callback);
  },
});

aroundEach((runTest, context) => runOwned(context.task, context.signal, runTest));

const realTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  // A test that timed out may still be inside an act() scope; until that scope ends, React
  // queues every later render into it and the next test would see an empty page.
  const deadline = Date.now() + 30_000;
  while (openActScopes() > 0) {
    if (Date.now() > deadline)
      throw new Error("an act() scope of this test is still open 30 s after it ended");
    await realTurn();
  }
  cleanup();
  if (typeof document !== "undefined") document.body.innerHTML = "";
  // Promise callbacks this test started run now, not in the next one.
  await realTurn();
  await realTurn();
});
