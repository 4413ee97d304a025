// Word from the back end to this page: the back end posts to a channel the page names, and the
// page keeps one "channel|fetch" waiting, answered with what was posted since the last one.
import { shellInvoke } from "./bridge";

export interface ChannelAnswer {
  messages: unknown[];
  closed: boolean;
}

/** One wait on channel `id`; an answer without messages means a newer wait replaced this one. */
export const fetchChannel = (id: string) => shellInvoke<ChannelAnswer>("channel|fetch", { id });
