// The page's side of the update service. A download's progress events come back over a
// channel the page names: the page keeps one "channel|fetch" waiting, and the shell
// answers it with the events queued so far, and a last time when the channel closes.
import { shellInvoke } from "./bridge";
import { fetchChannel, type ChannelAnswer } from "./channel";

/** An update the service found; `rid` is the service's handle for installing it. */
export interface Update {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" }
  | { event: "Installing"; data: { percent?: number } };

/**
 * How an install ended: the package installed (the program may restart into it), or, for a
 * program the package manager did not install, the verified package kept at `offered`.
 */
export interface InstallOutcome {
  installed?: boolean;
  offered?: string;
}

/** The newer version offered by the update manifest, or null when there is none. */
export const updateCheck = () => shellInvoke<Update | null>("updater|check");

let channelCount = 0;

function newChannelId(): string {
  channelCount += 1;
  return `upd-${channelCount}-${Math.random().toString(36).slice(2, 10)}`;
}

async function drainChannel(id: string, onEvent: (event: DownloadEvent) => void): Promise<void> {
  for (;;) {
    let answer: ChannelAnswer;
    try {
      answer = await fetchChannel(id);
    } catch {
      return;
    }
    for (const message of answer.messages) onEvent(message as DownloadEvent);
    if (answer.closed) return;
  }
}

/**
 * Downloads the update, reporting "Started", "Progress" and "Finished" to `onEvent`, has its
 * signature checked and hands it to the system's package installer, whose progress comes as
 * "Installing". Every event is delivered before it settles.
 */
export async function updateDownloadAndInstall(
  update: Update,
  onEvent: (event: DownloadEvent) => void,
): Promise<InstallOutcome> {
  const channel = newChannelId();
  const drained = drainChannel(channel, onEvent);
  let outcome: InstallOutcome = {};
  let failure: { error: unknown } | undefined;
  try {
    outcome =
      (await shellInvoke<InstallOutcome>("updater|download_and_install", {
        rid: update.rid,
        channel,
      })) ?? {};
  } catch (error) {
    failure = { error };
  }
  await drained;
  if (failure) throw failure.error;
  return outcome;
}

/** Ends a running download; its install then fails as cancelled. */
export const updateCancel = () => shellInvoke<null>("updater|cancel");
