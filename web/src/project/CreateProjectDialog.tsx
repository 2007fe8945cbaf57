// The dialog that creates a project: "创建新项目" on the home page, "新建故事"
// from the chapter panel. Field values survive closing; `resetKey` changes
// bring back the defaults.
import { useEffect, useId, useRef, useState } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { dismissNotice, notify } from "../ui/notices/noticeStore";
import { Button, Dialog, Input, Label, Select, Textarea } from "../ui/primitives";
import { presetPrompt, usePresets, type StylePreset } from "./presets";
import { useStories, type AspectRatio, type Story } from "./storyMirror";

export const ASPECT_RATIO_CHOICES: { value: AspectRatio; label: string }[] = [
  { value: "9:16", label: "9:16 (竖屏短剧)" },
  { value: "16:9", label: "16:9 (横屏影视)" },
  { value: "1:1", label: "1:1 (方形视频)" },
];

export const GENRE_CHOICES = [
  { value: "anime", label: "动漫动画" },
  { value: "realistic", label: "写实电影" },
  { value: "3d", label: "3D电影" },
  { value: "cyberpunk", label: "赛博朋克" },
  { value: "ink", label: "水墨国风" },
];

const DEFAULT_GENRE = "anime";

interface Fields {
  title: string;
  aspectRatio: AspectRatio;
  genre: string;
  stylePrompt: string;
  /** The default style prompt is still owed because the presets had not arrived. */
  promptPending: boolean;
}

function defaults(presets: StylePreset[]): Fields {
  return {
    title: "",
    aspectRatio: "9:16",
    genre: DEFAULT_GENRE,
    stylePrompt: presetPrompt(presets, DEFAULT_GENRE),
    promptPending: presets.length === 0,
  };
}

/** Titles collide ignoring letter case; the candidate is compared without surrounding spaces. */
export function titleTaken(stories: Story[], candidate: string): boolean {
  const wanted = candidate.trim().toLowerCase();
  return stories.some((s) => s.title.toLowerCase() === wanted);
}

export interface CreateProjectDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  mode: "home" | "panel";
  /** A new value resets every field to its default. */
  resetKey?: number;
}

export function CreateProjectDialog({ open, onOpenChange, mode, resetKey }: CreateProjectDialogProps) {
  const presets = usePresets();
  const stories = useStories();
  const [fields, setFields] = useState<Fields>(() => defaults(presets));
  const [seenResetKey, setSeenResetKey] = useState(resetKey);
  const [busy, setBusy] = useState(false);
  // The failure notice this dialog showed last: a later success takes it back, so it does not
  // stay over the project that was created after all.
  const failureNotice = useRef<number | null>(null);
  const ids = useId();

  // Reset during render so the reopened dialog never shows the old values for a frame.
  if (resetKey !== seenResetKey) {
    setSeenResetKey(resetKey);
    setFields(defaults(presets));
  }

  useEffect(() => {
    if (presets.length === 0) return;
    setFields((f) =>
      f.promptPending ? { ...f, stylePrompt: presetPrompt(presets, f.genre), promptPending: false } : f,
    );
  }, [presets]);

  const set = (patch: Partial<Fields>) => setFields((f) => ({ ...f, ...patch }));

  const create = async () => {
    const { title, aspectRatio, genre, stylePrompt } = fields;
    if (title.trim() === "" || busy) return;
    if (titleTaken(stories, title)) {
      failureNotice.current = notifyDuplicate();
      return;
    }
    setBusy(true);
    try {
      await call("story.createStory", { title, description: "", aspectRatio, type: genre, stylePrompt });
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      if (message === "Project name already exists") failureNotice.current = notifyDuplicate();
      else {
        log.error("[CreateProject] createStory failed:", err);
        failureNotice.current = notify({ title: "项目创建失败", text: message, variant: "destructive" });
      }
      return;
    } finally {
      setBusy(false);
    }
    dismissNotice(failureNotice.current);
    failureNotice.current = null;
    if (mode === "home") setFields(defaults(presets));
    else set({ title: "" });
    onOpenChange(false);
  };

  const field = (name: string) => `${ids}-${name}`;

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={mode === "home" ? "创建新项目" : "新建故事"}
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button disabled={fields.title.trim() === "" || busy} onClick={() => void create()}>
            创建
          </Button>
        </>
      }
    >
      <form
        className="grid gap-4"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <div className="grid gap-2">
          <Label htmlFor={field("title")}>项目标题</Label>
          <Input
            id={field("title")}
            autoFocus
            placeholder="输入项目标题..."
            value={fields.title}
            onChange={(e) => set({ title: e.target.value })}
          />
        </div>
        <div className="grid grid-cols-2 gap-4">
          <div className="grid gap-2">
            <Label htmlFor={field("ratio")}>画面比例</Label>
            <Select
              id={field("ratio")}
              value={fields.aspectRatio}
              options={ASPECT_RATIO_CHOICES}
              onValueChange={(v) => set({ aspectRatio: v as AspectRatio })}
            />
          </div>
          <div className="grid gap-2">
            <Label htmlFor={field("genre")}>短剧类型</Label>
            <Select
              id={field("genre")}
              value={fields.genre}
              options={GENRE_CHOICES}
              onValueChange={(genre) =>
                set({ genre, stylePrompt: presetPrompt(presets, genre), promptPending: presets.length === 0 })
              }
            />
          </div>
        </div>
        <div className="grid gap-2">
          <Label htmlFor={field("style")}>风格提示词 (Style Prompt)</Label>
          <Textarea
            id={field("style")}
            className="min-h-[80px]"
            placeholder="例如: cinematic lighting, 8k..."
            value={fields.stylePrompt}
            onChange={(e) => set({ stylePrompt: e.target.value, promptPending: false })}
          />
          <p className="text-xs text-muted-foreground">这些提示词将自动附加到所有生成的图片中以统一画风。</p>
        </div>
      </form>
    </Dialog>
  );
}

function notifyDuplicate(): number {
  return notify({
    title: "项目创建失败",
    text: "已存在同名项目（不区分大小写），请使用其他名称。",
    variant: "destructive",
  });
}
