import { useMemo, useState } from "react";
import { Plus } from "lucide-react";
import { Button, cn } from "../ui/primitives";
import { CreateProjectDialog } from "./CreateProjectDialog";
import { recentProjects } from "./recentProjects";
import { useCurrentStoryId, useStories } from "./storyMirror";
import { openProject } from "./switchProject";

/** "最近项目": the five most recently changed projects, the open one first. */
export function RecentProjects() {
  const stories = useStories();
  const currentStoryId = useCurrentStoryId();
  const recent = useMemo(() => recentProjects(stories, currentStoryId), [stories, currentStoryId]);
  const [creating, setCreating] = useState(false);

  return (
    <section className="flex flex-col gap-1" data-testid="recent-projects">
      <div className="flex items-center justify-between px-1">
        <h3 className="text-xs font-semibold text-muted-foreground">最近项目</h3>
        <Button
          variant="ghost"
          size="icon"
          className="h-6 w-6"
          title="新建故事"
          aria-label="新建故事"
          onClick={() => setCreating(true)}
        >
          <Plus />
        </Button>
      </div>
      <ul className="flex flex-col gap-0.5">
        {recent.map((s) => {
          const open = s.id === currentStoryId;
          return (
            <li key={s.id}>
              <button
                type="button"
                data-testid="recent-project"
                data-open={open}
                onClick={open ? undefined : () => void openProject(s.id)}
                className={cn(
                  "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm transition-colors",
                  open ? "bg-accent text-foreground" : "text-muted-foreground hover:bg-accent/60 hover:text-foreground",
                )}
              >
                <span
                  aria-hidden
                  className={cn("h-1.5 w-1.5 shrink-0 rounded-full", open ? "bg-green-500" : "bg-transparent")}
                />
                <span className="truncate">{s.title}</span>
              </button>
            </li>
          );
        })}
      </ul>
      <CreateProjectDialog open={creating} onOpenChange={setCreating} mode="panel" />
    </section>
  );
}
