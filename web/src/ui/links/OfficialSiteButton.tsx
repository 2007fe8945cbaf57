import { Globe } from "lucide-react";
import { log } from "../../bridge/log";
import { useAppConfig } from "../../project/appConfigMirror";
import { Button } from "../primitives";
import { openExternalUrl } from "./openExternalUrl";

/** The configured website address with a scheme, or null when none is configured. */
export function officialSiteUrl(configured: string | null | undefined): string | null {
  if (!configured) return null;
  return /^https?:\/\//.test(configured) ? configured : `https://${configured}`;
}

export function openOfficialSite(configured: string | null | undefined): void {
  const url = officialSiteUrl(configured);
  if (!url) {
    log.warn("No official_website_url configured");
    return;
  }
  openExternalUrl(url);
}

/** The "官网" button of both headers. */
export function OfficialSiteButton() {
  const configured = useAppConfig()?.official_website_url;
  return (
    <Button variant="ghost" size="sm" title={configured || "官网"} onClick={() => openOfficialSite(configured)}>
      <Globe />
      官网
    </Button>
  );
}
