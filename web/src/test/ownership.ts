// Which test a piece of test code belongs to, so that a test that timed out cannot run on into
// the next one. The runner gives up on a timed-out test but cannot stop its function: whatever
// it still awaits resumes later, in the middle of another test, where its act() scope, clicks
// and clock steps would land. Each test body runs in an async context of its own that ends when
// the test times out or finishes; an act() or clock step from an ended context throws, which
// ends that function for good.
//
// This module must be imported before @testing-library/react, which keeps React's act as it
// finds it when it loads.
import { AsyncLocalStorage } from "node:async_hooks";
import React from "react";
import { vi, type RunnerTestCase as Test } from "vitest";
import { getFn, setFn } from "vitest/suite";

type Run = { ended: boolean; signal?: AbortSignal };
const owner = new AsyncLocalStorage<Run>();
let openActs = 0;

export class EndedTestError extends Error {}

/** Throws when called from a test that has ended, or from the body of one that timed out. */
export function assertRunning(step: string) {
  const run = owner.getStore();
  if (run && (run.ended || run.signal?.aborted))
    throw new EndedTestError(`${step} from a test that has already ended; it stops here`);
}

/** Runs one test: its hooks in one context, its body in another that ends when it times out
 * (the runner aborts the test's signal then) while its afterEach hooks still run. */
export async function runOwned(task: Test, signal: AbortSignal, runTest: () => Promise<unknown>) {
  const hooks: Run = { ended: false };
  const body: Run = { ended: false, signal };
  const fn = getFn(task);
  setFn(task, () => owner.run(body, fn));
  try {
    await owner.run(hooks, runTest);
  } finally {
    hooks.ended = body.ended = true;
    setFn(task, fn);
  }
}

/** Act scopes entered and not yet left. */
export const openActScopes = () => openActs;

const patched = Symbol.for("tarvelin.test.ownership");
type Act = ((callback: () => unknown) => unknown) & { [patched]?: true };
const react = React as unknown as { act: Act };
if (!react.act[patched]) {
  const reactAct = react.act;
  const act: Act = (callback) => {
    assertRunning("act()");
    return reactAct(() => {
      const result = callback();
      if (result === null || typeof result !== "object" || !("then" in result)) return result;
      openActs++;
      return Promise.resolve(result).finally(() => openActs--);
    });
  };
  act[patched] = true;
  react.act = act;

  // The fake clock is one for the whole file: a timed-out test must not move the next test's.
  const clock = vi as unknown as Record<string, (...args: unknown[]) => unknown>;
  for (const name of [
    "useFakeTimers",
    "useRealTimers",
    "setSystemTime",
    "advanceTimersByTime",
    "advanceTimersByTimeAsync",
    "advanceTimersToNextTimer",
    "advanceTimersToNextTimerAsync",
    "advanceTimersToNextFrame",
    "runAllTimers",
    "runAllTimersAsync",
    "runOnlyPendingTimers",
    "runOnlyPendingTimersAsync",
  ]) {
    const original = clock[name];
    clock[name] = (...args) => {
      assertRunning(`vi.${name}()`);
      return original.apply(vi, args);
    };
  }
}
