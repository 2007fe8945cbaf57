import { cn } from "./cn";

export interface SegmentedTab<T extends string> {
  id: T;
  label: string;
}

export interface SegmentedTabsProps<T extends string> {
  tabs: readonly SegmentedTab<T>[];
  value: T;
  onChange: (id: T) => void;
  /** "sm" for dialogs, "xs" for the narrow side panels. */
  size?: "sm" | "xs";
}

/** A row of tabs on one shared background, the chosen one raised. */
export function SegmentedTabs<T extends string>({ tabs, value, onChange, size = "sm" }: SegmentedTabsProps<T>) {
  return (
    <div role="tablist" className={cn("flex rounded-md bg-secondary p-0.5", size === "sm" ? "gap-1" : "gap-0.5")}>
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={value === t.id}
          onClick={() => onChange(t.id)}
          className={cn(
            "flex-1 rounded transition-colors",
            size === "sm" ? "px-2 py-1 text-sm" : "px-1 py-0.5 text-xs",
            value === t.id ? "bg-background text-foreground" : "text-muted-foreground hover:text-foreground",
          )}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}
