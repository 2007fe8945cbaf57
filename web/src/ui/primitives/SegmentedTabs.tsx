import { useRef, type ReactNode } from "react";
import * as Tabs from "@radix-ui/react-tabs";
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
  /** What the row of tabs chooses, for screen readers. */
  label?: string;
  /** On the box holding the tabs and the panel. */
  className?: string;
  /** On the panel. */
  panelClassName?: string;
  /** The chosen tab's panel. */
  children: ReactNode;
}

/**
 * A row of tabs on one shared background, the chosen one raised, above the panel they choose
 * for. The arrow keys (and Home/End) move between the tabs and choose; Tab leaves the row.
 */
export function SegmentedTabs<T extends string>({
  tabs,
  value,
  onChange,
  size = "sm",
  label,
  className,
  panelClassName,
  children,
}: SegmentedTabsProps<T>) {
  // A press both focuses and chooses a tab, and each asks for the change: it is told once.
  const asked = useRef(value);
  asked.current = value;
  const choose = (id: string) => {
    if (id === asked.current) return;
    asked.current = id as T;
    onChange(id as T);
  };
  return (
    <Tabs.Root value={value} onValueChange={choose} className={className}>
      <Tabs.List aria-label={label} className={cn("flex rounded-md bg-secondary p-0.5", size === "sm" ? "gap-1" : "gap-0.5")}>
        {tabs.map((t) => (
          <Tabs.Trigger
            key={t.id}
            value={t.id}
            className={cn(
              "flex-1 rounded text-muted-foreground transition-colors hover:text-foreground",
              "focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none",
              "data-[state=active]:bg-background data-[state=active]:text-foreground",
              size === "sm" ? "px-2 py-1 text-sm" : "px-1 py-0.5 text-xs",
            )}
          >
            {t.label}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {/* Every tab shows the same view with another filter: one panel, the chosen tab's. */}
      <Tabs.Content value={value} className={cn("rounded-md focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none", panelClassName)}>
        {children}
      </Tabs.Content>
    </Tabs.Root>
  );
}
