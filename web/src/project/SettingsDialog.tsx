// "系统设置": general settings and API configurations, one page at a time.
import { useState } from "react";
import { Server, Settings } from "lucide-react";
import { cn, Dialog } from "../ui/primitives";
import { SettingsApiPage } from "./SettingsApiPage";
import { SettingsGeneralPage } from "./SettingsGeneralPage";

type Page = "general" | "api";

const PAGES: { id: Page; label: string; icon: typeof Settings }[] = [
  { id: "general", label: "通用设置", icon: Settings },
  { id: "api", label: "API 配置", icon: Server },
];

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function SettingsDialog({ open, onOpenChange }: SettingsDialogProps) {
  const [page, setPage] = useState<Page>("general");
  const [wasOpen, setWasOpen] = useState(open);
  // Every opening starts on the first page.
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setPage("general");
  }

  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="系统设置" wide className="h-[85vh]">
      <div className="flex h-full min-h-0 gap-6">
        <nav className="flex w-44 shrink-0 flex-col gap-1" aria-label="设置分类">
          {PAGES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              aria-current={page === id ? "page" : undefined}
              onClick={() => setPage(id)}
              className={cn(
                "flex items-center gap-2 rounded-md px-3 py-2 text-left text-sm transition-colors",
                page === id ? "bg-secondary text-foreground" : "text-muted-foreground hover:bg-accent hover:text-foreground",
              )}
            >
              <Icon className="h-4 w-4" />
              {label}
            </button>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-y-auto pr-1">
          {page === "general" ? <SettingsGeneralPage /> : <SettingsApiPage />}
        </div>
      </div>
    </Dialog>
  );
}
