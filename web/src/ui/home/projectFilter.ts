import type { Story } from "../../project/storyMirror";

/** Projects whose title or description contains `query`, ignoring letter case; store order kept. */
export function filterStories(stories: Story[], query: string): Story[] {
  if (query === "") return stories;
  const q = query.toLowerCase();
  return stories.filter(
    (s) => (s.title ?? "").toLowerCase().includes(q) || (s.description ?? "").toLowerCase().includes(q),
  );
}
