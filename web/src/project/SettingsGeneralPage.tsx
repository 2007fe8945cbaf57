// "通用设置": auto-save interval and the JianyingPro draft folder. Each change is
// stored at once; the fields show what was stored.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { Input, Label } from "../ui/primitives";
import { autoSaveIntervalFromText, DEFAULT_AUTO_SAVE_INTERVAL } from "./apiConfigForm";
import { useSettings } from "./settingsMirror";

function store(method: string, params: object): void {
  call(method, params).catch((err) => log.error(`[Settings] ${method} failed:`, err));
}

export function SettingsCard({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  return (
    <section className="rounded-lg border border-border bg-card p-5">
      <h3 className="text-base font-semibold">{title}</h3>
      {description && <p className="mt-1 text-sm text-muted-foreground">{description}</p>}
      <div className="mt-4 grid gap-2">{children}</div>
    </section>
  );
}

export function SettingsGeneralPage() {
  const storedInterval = useSettings((s) => s?.autoSaveInterval);
  const storedPath = useSettings((s) => s?.jianyingDraftsPath);
  const ids = useId();

  // The fields show what was stored at once; the store's echoes of earlier
  // keystrokes must not overwrite a field that is being typed into.
  const intervalInput = useRef<HTMLInputElement>(null);
  const pathInput = useRef<HTMLInputElement>(null);
  const [interval, setIntervalValue] = useState(storedInterval || DEFAULT_AUTO_SAVE_INTERVAL);
  const [path, setPath] = useState(storedPath ?? "");
  useEffect(() => {
    if (document.activeElement !== intervalInput.current) setIntervalValue(storedInterval || DEFAULT_AUTO_SAVE_INTERVAL);
  }, [storedInterval]);
  useEffect(() => {
    if (document.activeElement !== pathInput.current) setPath(storedPath ?? "");
  }, [storedPath]);

  return (
    <div className="grid gap-6">
      <SettingsCard title="自动保存" description="配置编辑器内容的自动保存策略">
        <Label htmlFor={`${ids}-interval`}>自动保存间隔 (秒)</Label>
        <Input
          ref={intervalInput}
          id={`${ids}-interval`}
          type="number"
          min={5}
          max={300}
          className="max-w-[200px]"
          value={interval}
          onChange={(e) => {
            const next = autoSaveIntervalFromText(e.target.value);
            setIntervalValue(next);
            store("settings.setAutoSaveInterval", { autoSaveInterval: next });
          }}
        />
      </SettingsCard>
      <SettingsCard title="剪映导出设置" description="配置本地剪映草稿目录，用于导出草稿">
        <Label htmlFor={`${ids}-drafts`}>剪映草稿目录</Label>
        <Input
          ref={pathInput}
          id={`${ids}-drafts`}
          placeholder="例如: C:\Users\Username\AppData\Local\JianyingPro\User Data\Projects\com.lveditor.draft"
          value={path}
          onChange={(e) => {
            setPath(e.target.value);
            store("settings.setJianyingDraftsPath", { jianyingDraftsPath: e.target.value });
          }}
        />
        <p className="text-xs text-muted-foreground">请填写剪映本地草稿的存放路径，通常位于 AppData 目录下。</p>
      </SettingsCard>
    </div>
  );
}
