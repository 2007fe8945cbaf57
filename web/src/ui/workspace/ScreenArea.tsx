// The screen under the tabs.
import { ChapterEditor } from "../../pipeline/ChapterEditor";
import { StoryboardScreen } from "../../pipeline/StoryboardScreen";
import { PreviewScreen } from "../../timeline/PreviewScreen";

export function ScreenArea({ activeTab }: { activeTab: string | undefined }) {
  if (activeTab === "preview") {
    return (
      <div className="min-h-0 flex-1 overflow-hidden bg-black" data-testid="screen-preview">
        <PreviewScreen />
      </div>
    );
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
