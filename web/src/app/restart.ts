import { call } from "../bridge";
import { log } from "../bridge/log";

/**
 * Asks the core to restart the program; if it refuses or cannot, reloads the page,
 * which starts the interface again with every store read back.
 */
export async function restartApp(): Promise<void> {
  try {
    const answer = await call("app.restart", {});
    if (answer && answer.restarted === false) throw new Error("restart refused");
  } catch (err) {
    log.error("Failed to relaunch, falling back to reload", err);
    location.reload();
  }
}
