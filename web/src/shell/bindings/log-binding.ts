// Loaded on first use by writeLog, so pages that never log never fetch it.
import { shellLog } from "../bridge";

export const error = (message: string): Promise<unknown> => shellLog("error", message);
export const info = (message: string): Promise<unknown> => shellLog("info", message);
