// Records keep local media as "http://asset.localhost/<encoded path>"; the core
// serves those files under "/media/<encoded path>".
const LOCAL_MEDIA_PREFIX = "http://asset.localhost/";

/** The address an <img> can load for a record's media URL. */
export function mediaSrc(url: string | null | undefined): string | undefined {
  if (!url) return undefined;
  if (url.startsWith(LOCAL_MEDIA_PREFIX)) return "/media/" + url.slice(LOCAL_MEDIA_PREFIX.length);
  return url;
}
