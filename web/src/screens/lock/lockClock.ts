/**
 * The lock screen's clock: the wall clock as it read when the screen came up, moved on by
 * elapsed time since. A wall clock set back or forward during the lock moves neither the
 * countdown nor a running hold, so the screen counts to the lock's real end, as the engine
 * does.
 */
export function steadyClock(
  wall: () => number = () => Date.now(),
  elapsed: () => number = () => performance.now(),
): () => number {
  const wallAtStart = wall();
  const elapsedAtStart = elapsed();
  return () => wallAtStart + (elapsed() - elapsedAtStart);
}
