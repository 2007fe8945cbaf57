// The screen under the tabs and the timeline panel below it. The chapter editor,
// storyboard screen, preview and timeline take these places as they arrive.

export function ScreenArea({ activeTab }: { activeTab: string | undefined }) {
  if (activeTab === "preview") {
    return <div className="min-h-0 flex-1 bg-black" data-testid="screen-preview" />;
  }
  return (
    <div className="min-h-0 flex-1 overflow-hidden" data-testid={activeTab === "storyboard" ? "screen-storyboard" : "screen-story"} />
  );
}

export function TimelinePanelArea() {
  return <div className="h-[300px] shrink-0 border-t border-border bg-background" data-testid="timeline-panel" />;
}
