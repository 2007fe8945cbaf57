// Records refer to project files as local media URLs ("http://asset.localhost/<encoded path>");
// the bridge streams those files under "/media/<encoded path>" (with Range requests), so the
// web view loads them straight from there instead of reading whole files into memory.

const LOCAL_PREFIXES = ["http://asset.localhost/", "https://asset.localhost/", "asset.localhost/"];

function localRest(url: string): string | null {
  const prefix = LOCAL_PREFIXES.find((p) => url.startsWith(p));
  if (prefix === undefined) return null;
  const rest = url.slice(prefix.length);
  const query = rest.indexOf("?");
  return query < 0 ? rest : rest.slice(0, query);
}

export function isLocalMediaUrl(url: string | null | undefined): boolean {
  return !!url && localRest(url) !== null;
}

/**
 * The file path a local media URL names, or null for other URLs. `image` drops the "/" that
 * some writers put before a drive letter ("/C:\\x.png").
 */
export function pathFromLocalMediaUrl(url: string, { image = false } = {}): string | null {
  const rest = localRest(url);
  if (rest === null) return null;
  let path: string;
  try {
    path = decodeURIComponent(rest);
  } catch {
    path = rest;
  }
  if (image && /^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return path;
}

/** The address the web view loads for a record's media URL; other URLs pass unchanged. */
export function mediaAddress(url: string | null | undefined): string | undefined {
  if (!url) return undefined;
  const rest = localRest(url);
  return rest === null ? url : "/media/" + rest;
}

/** The last path segment, for placeholders and failure texts. */
export function fileNameOf(url: string): string {
  const path = pathFromLocalMediaUrl(url) ?? url.split("?")[0];
  const parts = path.split(/[\\/]/).filter(Boolean);
  const last = parts.length ? parts[parts.length - 1] : path;
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}
