// The settings window's screen: the editors, the status line and the cards. It also hosts
// the schedule engine, whose one-second step runs here for as long as the program runs.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  createEngineState,
  defaultEngineDeps,
  leaveRunningOnFirstStart,
  startDecisionTimer,
  type EngineState,
} from "../../engine/decision";
import type { BreakRule, PrayerEntry, Settings } from "../../engine/records";
import { loadBreakState, loadSettings, saveSettings } from "../../engine/storage";
import { verses } from "../../content";
import { inShell, isAndroid } from "../../shell/bridge";
import { writeLog } from "../../shell/log";
import { errorText } from "../../shell/wrappers";
import { EyeIcon, MoonIcon, SaveIcon, WarningIcon } from "../../ui/icons";
import { brandInfo } from "../../ui/brand";
import { watchSlowAnimations } from "../../ui/slowAnimations";
import { syncAutostart } from "./autostart";
import { BehaviourCard } from "./BehaviourCard";
import { BreakRuleCard } from "./BreakRuleCard";
import { PressBlock, settleFocusedField } from "./controls";
import { EmergencyLogCard } from "./EmergencyLogCard";
import { pushAndroidSchedule, queryAndroidStatus, type AndroidStatus } from "./mobile/android";
import { PermissionCard } from "./mobile/PermissionCard";
import { previewBreak, previewLock, startBreakNow, type PreviewHost } from "./preview";
import { ProductsCard } from "./ProductsCard";
import { PrayersCard } from "./PrayersCard";
import { breakMeter, desktopPill, mobilePill } from "./status";
import { UpdateCard } from "./update/UpdateCard";

/** Quiet time after the last change before the settings are written. */
export const autosaveDelayMs = 700;
/** How long the save button says it saved. */
export const savedFlashMs = 1600;

const loadFaultPrefix = "সেটিংস পড়া যায়নি, ডিফল্ট দেখানো হচ্ছে — ";
// A save that fails says so; the edits stay on the screen for the next try.
const saveFaultPrefix = "সেটিংস সংরক্ষণ হয়নি — ";

export function SettingsScreen() {
  const [settings, setSettingsState] = useState<Settings | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [savedFlash, setSavedFlash] = useState(false);
  const [androidStatus, setAndroidStatus] = useState<AndroidStatus | null>(null);
  const [faultMessage, setFaultMessage] = useState("");
  // The load failure stays in view until a save succeeds: until then the screen shows
  // defaults, not the user's settings. A failed save is shown beside it.
  const [loadFault, setLoadFault] = useState("");
  const [saveFault, setSaveFault] = useState("");
  const [workedDisplay, setWorkedDisplay] = useState(0);

  // The engine's state lives in a ref: overlapping steps and the handlers must see each
  // other's writes at once. Its `settings` are the latest settings of the screen.
  const engineRef = useRef<EngineState | null>(null);
  engineRef.current ??= createEngineState(Date.now());
  const engine = engineRef.current;
  const lastAutostart = useRef<boolean | null>(null);

  // Handlers and the engine read the latest settings through the ref, so a change made by
  // one of them is seen by the next before React renders again.
  const commitSettings = useCallback(
    (next: Settings) => {
      engine.settings = next;
      setSettingsState(next);
    },
    [engine],
  );

  const updateSettings = useCallback(
    (patch: Partial<Settings>) => {
      const cur = engine.settings;
      if (cur) commitSettings({ ...cur, ...patch });
    },
    [engine, commitSettings],
  );

  const updateBreakRule = useCallback(
    (patch: Partial<BreakRule>) => {
      const cur = engine.settings;
      if (cur) commitSettings({ ...cur, breakRule: { ...cur.breakRule, ...patch } });
    },
    [engine, commitSettings],
  );

  const updatePrayer = useCallback(
    (id: string, patch: Partial<PrayerEntry>) => {
      const cur = engine.settings;
      if (!cur) return;
      commitSettings({
        ...cur,
        prayers: cur.prayers.map((p) => (p.id === id ? { ...p, ...patch } : p)),
      });
    },
    [engine, commitSettings],
  );

  const setPrayers = useCallback(
    (prayers: PrayerEntry[]) => updateSettings({ prayers }),
    [updateSettings],
  );

  // Mount: both loads start together.
  useEffect(() => {
    void loadSettings().then(({ settings: loaded, error, firstStart }) => {
      if (firstStart) leaveRunningOnFirstStart(engine, loaded, Date.now(), writeLog);
      commitSettings(loaded);
      if (error !== undefined) {
        setLoadFault(loadFaultPrefix + error);
        void writeLog("error", "settings load failed: " + error);
      }
    });
    void loadBreakState().then((loaded) => {
      engine.breakState = loaded;
      engine.workedDisplay = loaded.workedMs;
      setWorkedDisplay(loaded.workedMs);
    });
  }, [engine, commitSettings]);

  const saved = useCallback(() => {
    setLoadFault("");
    setSaveFault("");
  }, []);

  // Autosave after the last change; also after loading and after the engine's own changes.
  useEffect(() => {
    if (!settings) return;
    const timer = setTimeout(() => {
      saveSettings(settings).then(saved, (failure) =>
        setSaveFault(saveFaultPrefix + errorText(failure)),
      );
      void pushAndroidSchedule(settings, verses);
    }, autosaveDelayMs);
    return () => clearTimeout(timer);
  }, [settings, saved]);

  useEffect(() => {
    if (!settings || !inShell || isAndroid) return;
    syncAutostart(settings.autostart, {
      lastAutostart,
      takeAutostart: (on) => updateSettings({ autostart: on }),
      setFault: setFaultMessage,
    });
  }, [settings, updateSettings]);

  // The one-second decision step; the screen re-renders from what it publishes. The window
  // spends most of its life hidden, where a render each second would be work nobody sees;
  // the step itself runs on regardless, and showing the window brings the screen up to date.
  const publish = useCallback((at: number, worked: number) => {
    if (document.hidden) return;
    setNow(at);
    setWorkedDisplay(worked);
  }, []);

  useEffect(() => {
    const catchUp = () => publish(Date.now(), engine.workedDisplay);
    document.addEventListener("visibilitychange", catchUp);
    return () => document.removeEventListener("visibilitychange", catchUp);
  }, [engine, publish]);

  useEffect(() => watchSlowAnimations(document), []);

  useEffect(
    () =>
      startDecisionTimer(engine, {
        ...defaultEngineDeps,
        isAndroid,
        queryAndroidStatus,
        onPublish: (state) => publish(state.now, state.workedDisplay),
        onSettings: commitSettings,
        onAndroidStatus: (status) => setAndroidStatus(status as AndroidStatus | null),
      }),
    [engine, commitSettings, publish],
  );

  const saveSettingsNow = useCallback(async () => {
    settleFocusedField();
    const cur = engine.settings;
    if (!cur) return;
    try {
      await saveSettings(cur);
    } catch (failure) {
      setSaveFault(saveFaultPrefix + errorText(failure));
      return;
    }
    saved();
    setSavedFlash(true);
    setTimeout(() => setSavedFlash(false), savedFlashMs);
  }, [engine, saved]);

  const previewHost = useRef<PreviewHost>({
    engine,
    setFault: setFaultMessage,
    saved,
    now: () => Date.now(),
  }).current;

  const canPrompt = useCallback(() => engine.engagedKind === null, [engine]);

  if (!settings) return null;

  const pill = isAndroid
    ? mobilePill(now, androidStatus)
    : desktopPill(now, settings, engine.firstStartAt);
  const faults = [loadFault, saveFault, faultMessage].filter((text) => text !== "");

  return (
    <div className="app">
      <header className="topbar">
        <MoonIcon className="brandmark" />
        <h1>{brandInfo.bn}</h1>
        <div className={pill.warn ? "status warn" : "status"}>
          <span className="dot" />
          <span className="stxt">{pill.text}</span>
        </div>
        <span className="spacer" />
        <PressBlock
          onPress={() => {
            settleFocusedField();
            void previewLock(previewHost);
          }}
        >
          <EyeIcon /> পরীক্ষা
        </PressBlock>
        <PressBlock
          className={savedFlash ? "gbtn ok" : "gbtn"}
          onPress={() => void saveSettingsNow()}
        >
          <SaveIcon /> {savedFlash ? "সংরক্ষিত" : "সংরক্ষণ"}
        </PressBlock>
      </header>
      <main className="main">
        {faults.map((text, i) => (
          <div key={i} className="fault" role="alert">
            <WarningIcon />
            <span>
              <b>লক চালু হয়নি:</b> {text}
            </span>
          </div>
        ))}
        <PrayersCard
          prayers={settings.prayers}
          setPrayers={setPrayers}
          updatePrayer={updatePrayer}
        />
        {!isAndroid && (
          <BreakRuleCard
            rule={settings.breakRule}
            meter={breakMeter(now, settings.breakRule, workedDisplay, engine.breakState.postpones)}
            updateRule={updateBreakRule}
            onPreview={() => void previewBreak(previewHost)}
            onBreakNow={() => void startBreakNow(previewHost)}
          />
        )}
        {isAndroid && <PermissionCard status={androidStatus} />}
        <BehaviourCard
          settings={settings}
          now={now}
          android={isAndroid}
          shell={inShell}
          updateSettings={updateSettings}
        />
        <EmergencyLogCard log={settings.emergencyLog} />
        <UpdateCard canPrompt={canPrompt} />
        {!isAndroid && <ProductsCard />}
      </main>
    </div>
  );
}
