// Home-page content from the vendor service, fetched by the core.
import { call, type Announcement, type Banner, type HomeArticles, type ParamsOf } from "../bridge";

export type { Announcement, Article, ArticleColumn, Banner, HomeArticles } from "../bridge";

export function fetchBanners(): Promise<Banner[]> {
  return call("vendor.banners", {});
}

export function fetchAnnouncements(): Promise<Announcement[]> {
  return call("vendor.announcements", {});
}

/** The columns, or null when the service has nothing to show (the core reads its answer). */
export function fetchHomeArticles(params: ParamsOf<"vendor.homeArticles"> = {}): Promise<HomeArticles | null> {
  return call("vendor.homeArticles", params);
}
