// The screen under the tabs and the timeline panel below it. The preview and timeline take
// their places as they arrive.
import { ChapterEditor } from "../../pipeline/ChapterEditor";
import { StoryboardScreen } from "../../pipeline/StoryboardScreen";

export function ScreenArea({ activeTab }: { activeTab: string | undefined }) {
  if (activeTab === "preview") {
    return <div className="min-h-0 flex-1 bg-black" data-testid="screen-preview" />;
  }
  if (activeTab === "storyboard") {
    return (
      <div className="min-h-0 flex-1 overflow-hidden" data-testid="screen-storyboard">
        <StoryboardScreen />
      </div>
    );
  }
  return (
    <div className="min-h-0 flex-1 overflow-hidden" data-testid="screen-story">
      <ChapterEditor />
    </div>
  );
}

export function TimelinePanelArea() {
  return <div className="h-[300px] shrink-0 border-t border-border bg-background" data-testid="timeline-panel" />;
}
