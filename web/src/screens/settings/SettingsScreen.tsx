// Placeholder until the screen is built.
export function SettingsScreen() {
  return <div className="settings-placeholder">SettingsScreen</div>;
}
