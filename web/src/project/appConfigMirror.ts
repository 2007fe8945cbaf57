// Typed reads of the branding store ("app-config-storage").
import { useStoreMirror, type AppConfig } from "../bridge";

export type { AppConfig } from "../bridge";

export const APP_CONFIG_STORE = "app-config-storage";

/** The built-in logo's address; a configured logo equal to it means "use the built-in one". */
export const BUILT_IN_LOGO = "/logo.png";

export function useAppConfig(): AppConfig | undefined {
  return useStoreMirror(APP_CONFIG_STORE, (s) => s?.config);
}
