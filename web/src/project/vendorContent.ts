// Home-page content from the vendor service, fetched by the core.
import { call } from "../bridge";

export interface Banner {
  image: string;
  link: string;
}

export interface Announcement {
  title: string;
  content: string;
  link_url: string;
}

export interface Article {
  id: string | number;
  title: string;
  link: string;
}

export interface ArticleColumn {
  category_name: string;
  articles: Article[];
}

/** The article box's columns; a column the service left out is missing. */
export interface HomeArticles {
  left?: ArticleColumn;
  center?: ArticleColumn;
  right?: ArticleColumn;
}

export function fetchBanners(): Promise<Banner[]> {
  return call<Banner[]>("vendor.banners", {});
}

export function fetchAnnouncements(): Promise<Announcement[]> {
  return call<Announcement[]>("vendor.announcements", {});
}

/** The columns, or null when the service has nothing to show (the core reads its answer). */
export function fetchHomeArticles(params: { limit?: number; sort?: "asc" | "desc" } = {}): Promise<HomeArticles | null> {
  return call<HomeArticles | null>("vendor.homeArticles", params);
}
