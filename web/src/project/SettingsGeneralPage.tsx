// "通用设置": auto-save interval and the JianyingPro draft folder. The folder is stored
// at every change; the interval when the field is left or Enter is pressed, as the core
// reads the typed text (a half-typed "6" must not become the interval on the way to "60").
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { call, type MethodName, type ParamsOf } from "../bridge";
import { log } from "../bridge/log";
import { Input, Label } from "../ui/primitives";
import { useSettings } from "./settingsMirror";

// What the field suggests; the core keeps the stored value within the same range.
const INTERVAL_MIN = 5;
const INTERVAL_MAX = 300;
const INTERVAL_SHOWN_UNSET = 10;

function store<M extends MethodName>(method: M, params: ParamsOf<M>): void {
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
  const shownInterval = String(storedInterval || INTERVAL_SHOWN_UNSET);
  const [interval, setIntervalText] = useState(shownInterval);
  /** The value the core stored instead of the text last committed, while that is news. */
  const [adjustedTo, setAdjustedTo] = useState<number | null>(null);
  const [path, setPath] = useState(storedPath ?? "");
  useEffect(() => {
    if (document.activeElement !== intervalInput.current) setIntervalText(shownInterval);
  }, [shownInterval]);
  useEffect(() => {
    if (document.activeElement !== pathInput.current) setPath(storedPath ?? "");
  }, [storedPath]);

  // The text typed since the last commit; committed also when the dialog closes over it.
  const typedInterval = useRef<string | null>(null);
  const commitInterval = useRef(() => {});
  commitInterval.current = () => {
    const typed = typedInterval.current;
    typedInterval.current = null;
    if (typed === null || typed === shownInterval) return;
    call("settings.setAutoSaveInterval", { autoSaveInterval: typed }).then(
      ({ autoSaveInterval }) => {
        setIntervalText(String(autoSaveInterval));
        setAdjustedTo(String(autoSaveInterval) === typed.trim() ? null : autoSaveInterval);
      },
      (err) => {
        log.error("[Settings] settings.setAutoSaveInterval failed:", err);
        setIntervalText(shownInterval);
      },
    );
  };
  useEffect(() => () => commitInterval.current(), []);

  return (
    <div className="grid gap-6">
      <SettingsCard title="自动保存" description="配置编辑器内容的自动保存策略">
        <Label htmlFor={`${ids}-interval`}>自动保存间隔 (秒)</Label>
        <Input
          ref={intervalInput}
          id={`${ids}-interval`}
          type="number"
          min={INTERVAL_MIN}
          max={INTERVAL_MAX}
          className="max-w-[200px]"
          value={interval}
          aria-describedby={`${ids}-interval-hint`}
          onChange={(e) => {
            typedInterval.current = e.target.value;
            setIntervalText(e.target.value);
          }}
          onBlur={() => commitInterval.current()}
          onKeyDown={(e) => {
            if (e.key === "Enter") commitInterval.current();
          }}
        />
        <p
          id={`${ids}-interval-hint`}
          data-testid="auto-save-interval-hint"
          className={"text-xs " + (adjustedTo === null ? "text-muted-foreground" : "text-amber-500")}
        >
          {adjustedTo === null
            ? `可设置 ${INTERVAL_MIN} 到 ${INTERVAL_MAX} 秒`
            : `已调整为 ${adjustedTo} 秒（可设置 ${INTERVAL_MIN} 到 ${INTERVAL_MAX} 秒）`}
        </p>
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
