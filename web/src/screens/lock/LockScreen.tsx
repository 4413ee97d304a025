// Placeholder until the screen is built.
export function LockScreen() {
  return <div className="lock-placeholder">LockScreen</div>;
}
