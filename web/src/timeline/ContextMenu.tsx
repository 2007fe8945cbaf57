// A small menu at the pointer. It closes on any press elsewhere, on Escape, and when the
// window is resized or loses focus.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../ui/primitives";

export interface MenuItem {
  label: string;
  onSelect: () => void;
  checked?: boolean;
  destructive?: boolean;
}

export interface MenuGroup {
  /** A heading over the group's items. */
  title?: string;
  items: MenuItem[];
}

interface ContextMenuProps {
  x: number;
  y: number;
  label: string;
  groups: MenuGroup[];
  onClose: () => void;
}

export function ContextMenu({ x, y, label, groups, onClose }: ContextMenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: x, top: y });

  // Kept inside the window: a menu opened near the right or bottom edge opens the other way.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace({
      left: x + r.width > window.innerWidth ? Math.max(0, x - r.width) : x,
      top: y + r.height > window.innerHeight ? Math.max(0, y - r.height) : y,
    });
    el.querySelector<HTMLElement>('[role^="menuitem"]')?.focus();
  }, [x, y]);

  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    const close = () => onClose();
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [onClose]);

  const moveFocus = (step: number) => {
    const items = [...(box.current?.querySelectorAll<HTMLElement>('[role^="menuitem"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[(at + step + items.length) % items.length]?.focus();
  };

  const menu: ReactNode = (
    <div
      ref={box}
      role="menu"
      aria-label={label}
      className="fixed z-[90] min-w-36 rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-lg"
      style={place}
      data-testid="timeline-menu"
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") {
          e.preventDefault();
          moveFocus(1);
        } else if (e.key === "ArrowUp") {
          e.preventDefault();
          moveFocus(-1);
        }
      }}
    >
      {groups.map((g, gi) => (
        <div key={gi} role="group" aria-label={g.title} className={cn(gi > 0 && "mt-1 border-t border-border pt-1")}>
          {g.title && <div className="px-2 py-1 text-xs text-muted-foreground">{g.title}</div>}
          {g.items.map((item) => (
            <button
              key={item.label}
              type="button"
              role={item.checked === undefined ? "menuitem" : "menuitemradio"}
              aria-checked={item.checked}
              className={cn(
                "flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left outline-none hover:bg-accent focus-visible:bg-accent",
                g.title && "pl-4",
                item.destructive && "text-red-400",
              )}
              onClick={() => {
                onClose();
                item.onSelect();
              }}
            >
              <span className="flex-1">{item.label}</span>
              {item.checked && <span aria-hidden>✓</span>}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
  return createPortal(menu, document.body);
}
