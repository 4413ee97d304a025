// Placeholder until the screen is built.
export function ToastScreen() {
  return <div className="toast-placeholder">ToastScreen</div>;
}
