// The home page's 56 px header: logo, name and version, the first announcement,
// "官网", the settings gear and the window controls.
import { useState } from "react";
import { Megaphone, Settings } from "lucide-react";
import { BUILT_IN_LOGO, useAppConfig } from "../../project/appConfigMirror";
import { SettingsDialog } from "../../project/SettingsDialog";
import { fetchAnnouncements, type Announcement } from "../../project/vendorContent";
import { externalLinkClick, safeHref } from "../links/openExternalUrl";
import { OfficialSiteButton } from "../links/OfficialSiteButton";
import { Button } from "../primitives";
import { useFetchOnce } from "../useFetchOnce";
import { TitleBar } from "../window/TitleBar";

export const APP_VERSION = "1.5.0";
const DEFAULT_APP_NAME = "Tavrin";

function Logo({ configured }: { configured: string | undefined }) {
  const [failed, setFailed] = useState<string | null>(null);
  const custom = configured && configured !== BUILT_IN_LOGO && failed !== configured ? configured : null;
  return (
    <img
      src={custom ?? BUILT_IN_LOGO}
      alt=""
      draggable={false}
      className="h-8 w-8 rounded-md object-contain"
      onError={() => custom && setFailed(custom)}
    />
  );
}

function useFirstAnnouncement(): Announcement | null {
  const { data } = useFetchOnce(fetchAnnouncements, [], "Failed to fetch announcements:");
  return Array.isArray(data) && data.length > 0 ? data[0] : null;
}

export function HomeHeader() {
  const config = useAppConfig();
  const announcement = useFirstAnnouncement();
  const [settingsOpen, setSettingsOpen] = useState(false);

  return (
    <>
      <TitleBar height={56}>
        <Logo configured={config?.app_logo} />
        <span className="truncate text-base font-semibold">{config?.app_name || DEFAULT_APP_NAME}</span>
        <span className="rounded bg-secondary px-1.5 py-0.5 text-xs text-muted-foreground">v{APP_VERSION}</span>
        {announcement && (
          <a
            href={safeHref(announcement.link_url)}
            onClick={externalLinkClick(announcement.link_url)}
            title={announcement.content}
            data-testid="announcement"
            className="ml-4 flex min-w-0 items-center gap-1.5 text-sm text-muted-foreground hover:text-foreground"
          >
            <Megaphone className="h-4 w-4 shrink-0" />
            <span className="truncate">{`${announcement.title}: ${announcement.content}`}</span>
          </a>
        )}
        <div className="ml-auto flex shrink-0 items-center gap-1">
          <OfficialSiteButton />
          <Button variant="ghost" size="icon" title="系统设置" aria-label="系统设置" onClick={() => setSettingsOpen(true)}>
            <Settings />
          </Button>
        </div>
      </TitleBar>
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
    </>
  );
}
