import type { Chapter } from "../project/storyMirror";

/** The chapter with `id` among `chapters` and, recursively, their children. */
export function findChapter(chapters: Chapter[] | undefined, id: string | null): Chapter | undefined {
  if (!chapters || !id) return undefined;
  for (const c of chapters) {
    if (c.id === id) return c;
    const inner = findChapter(c.children, id);
    if (inner) return inner;
  }
  return undefined;
}
