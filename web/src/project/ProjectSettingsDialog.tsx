// "项目设置": title, description, picture format and style prompt of one project.
// The fields are read from the project every time the dialog opens.
import { useId, useState } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, Dialog, Input, Label, Select, Textarea } from "../ui/primitives";
import { useStory, type AspectRatio, type Story } from "./storyMirror";

const RATIO_CHOICES: { value: AspectRatio; label: string }[] = [
  { value: "9:16", label: "竖屏 9:16 (短视频)" },
  { value: "16:9", label: "横屏 16:9 (电影感)" },
  { value: "1:1", label: "正方形 1:1 (社媒)" },
];

interface Fields {
  title: string;
  description: string;
  aspectRatio: AspectRatio | "";
  stylePrompt: string;
}

function fieldsOf(story: Story | undefined): Fields {
  return {
    title: story?.title ?? "",
    description: story?.description ?? "",
    aspectRatio: story?.aspectRatio ?? "",
    stylePrompt: story?.stylePrompt ?? "",
  };
}

export interface ProjectSettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  storyId: string | null;
}

export function ProjectSettingsDialog({ open, onOpenChange, storyId }: ProjectSettingsDialogProps) {
  const story = useStory(storyId);
  const [fields, setFields] = useState<Fields>(() => fieldsOf(story));
  const [loadedFor, setLoadedFor] = useState<{ open: boolean; storyId: string | null }>({ open, storyId });
  const [busy, setBusy] = useState(false);
  const ids = useId();

  // Opening (or switching project while open) reloads the fields from the record.
  if (loadedFor.open !== open || loadedFor.storyId !== storyId) {
    setLoadedFor({ open, storyId });
    if (open) setFields(fieldsOf(story));
  }

  const set = (patch: Partial<Fields>) => setFields((f) => ({ ...f, ...patch }));

  const save = async () => {
    if (fields.title.trim() === "") {
      notify({ title: "错误", text: "项目名称不能为空", variant: "destructive" });
      return;
    }
    if (!storyId || busy) return;
    setBusy(true);
    try {
      await call("story.updateStory", {
        storyId,
        changes: {
          title: fields.title,
          description: fields.description,
          stylePrompt: fields.stylePrompt,
          ...(fields.aspectRatio ? { aspectRatio: fields.aspectRatio } : {}),
        },
      });
    } catch (err) {
      log.error("[ProjectSettings] updateStory failed:", err);
      notify({ title: "错误", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
      return;
    } finally {
      setBusy(false);
    }
    notify({ title: "保存成功", text: "项目设置已更新" });
    onOpenChange(false);
  };

  const field = (name: string) => `${ids}-${name}`;

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="项目设置"
      footer={
        <Button disabled={busy} onClick={() => void save()}>
          保存更改
        </Button>
      }
    >
      <div className="grid gap-4">
        <div className="grid gap-2">
          <Label htmlFor={field("title")}>项目名称</Label>
          <Input id={field("title")} value={fields.title} onChange={(e) => set({ title: e.target.value })} />
        </div>
        <div className="grid gap-2">
          <Label htmlFor={field("description")}>项目描述</Label>
          <Textarea
            id={field("description")}
            value={fields.description}
            onChange={(e) => set({ description: e.target.value })}
          />
        </div>
        <div className="grid gap-2">
          <Label htmlFor={field("ratio")}>画面比例</Label>
          <Select
            id={field("ratio")}
            value={fields.aspectRatio}
            options={RATIO_CHOICES}
            placeholder="选择画面比例"
            onValueChange={(v) => set({ aspectRatio: RATIO_CHOICES.find((c) => c.value === v)?.value ?? "" })}
          />
        </div>
        <div className="grid gap-2">
          <Label htmlFor={field("style")}>风格提示词</Label>
          <Textarea
            id={field("style")}
            className="min-h-[100px]"
            placeholder="输入全局风格提示词，如：电影级摄影，写实风格..."
            value={fields.stylePrompt}
            onChange={(e) => set({ stylePrompt: e.target.value })}
          />
        </div>
      </div>
    </Dialog>
  );
}
