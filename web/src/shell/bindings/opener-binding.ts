// Loaded on first use by openExternal.
import { shellOpenUrl } from "../bridge";

export const openUrl = (url: string): Promise<unknown> => shellOpenUrl(url);
