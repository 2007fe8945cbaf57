import { detailContent } from "./detailContent";

/** The right column: clip properties, asset or shot editor, or a hint card. */
export function DetailArea({ activeTab }: { activeTab: string | undefined }) {
  // Clips, assets and shots cannot be selected yet; their editors slot in by kind.
  const content = detailContent({ activeTab, clipSelected: false, assetSelected: false, shotSelected: false });

  return (
    <aside className="w-[320px] shrink-0 overflow-y-auto border-l border-border bg-background p-3" data-testid="detail-area">
      {content.kind === "card" ? (
        <div className="rounded-lg border border-border bg-card p-4 text-card-foreground">
          <div className="mb-2 text-sm font-semibold">选中项</div>
          <div className="text-sm text-muted-foreground" data-testid="detail-hint">
            {content.text}
          </div>
        </div>
      ) : null}
    </aside>
  );
}
