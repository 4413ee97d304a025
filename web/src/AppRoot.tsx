import { useEffect, useState } from "react";
import { inShell, shellWindowLabel } from "./shell/bridge";
import { LockScreen } from "./screens/lock/LockScreen";
import { ToastScreen } from "./screens/toast/ToastScreen";
import { SettingsScreen } from "./screens/settings/SettingsScreen";

export type ScreenName = "lock" | "toast" | "settings";

export function detectScreen(): ScreenName {
  if (!inShell) {
    const screen = new URLSearchParams(window.location.search).get("screen");
    return screen === "lock" ? "lock" : screen === "toast" ? "toast" : "settings";
  }
  const label = shellWindowLabel();
  if (label.startsWith("lock-")) return "lock";
  if (label === "toast") return "toast";
  return "settings";
}

export function AppRoot() {
  const [screen, setScreen] = useState<ScreenName | "">("");
  useEffect(() => setScreen(detectScreen()), []);
  if (screen === "lock") return <LockScreen />;
  if (screen === "toast") return <ToastScreen />;
  if (screen === "settings") return <SettingsScreen />;
  return null;
}
