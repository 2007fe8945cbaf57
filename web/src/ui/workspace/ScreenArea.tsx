// The screen under the tabs. The preview takes its place as it arrives.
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
