// Typed reads of the branding store ("app-config-storage").
import { useStoreMirror } from "../bridge";

export interface AppConfig {
  app_name: string;
  app_logo: string;
  window_icon: string;
  official_website_url?: string | null;
  theme_color?: string;
}

interface AppConfigStorage {
  config: AppConfig;
  isLoading: boolean;
}

export const APP_CONFIG_STORE = "app-config-storage";

/** The built-in logo's address; a configured logo equal to it means "use the built-in one". */
export const BUILT_IN_LOGO = "/logo.png";

export function useAppConfig(): AppConfig | undefined {
  return useStoreMirror<AppConfigStorage, AppConfig | undefined>(APP_CONFIG_STORE, (s) => s?.config);
}
