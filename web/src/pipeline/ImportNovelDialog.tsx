import { useState } from "react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { notify } from "../ui/notices/noticeStore";
import { Button, Dialog, Input, Textarea } from "../ui/primitives";

export const IMPORTED_CHAPTER_TITLE = "Imported Chapter";

export interface ImportNovelDialogProps {
  storyId: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

/** "导入小说内容": pasted text becomes a new chapter of the project. */
export function ImportNovelDialog({ storyId, open, onOpenChange }: ImportNovelDialogProps) {
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");

  const importNovel = () => {
    call("story.importNovel", { storyId, title: title || IMPORTED_CHAPTER_TITLE, text }).catch((err) => {
      log.error("[ChapterEditor] Failed to import the novel:", err);
      notify({ title: "导入失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
    });
    onOpenChange(false);
    setTitle("");
    setText("");
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="导入小说内容"
      wide
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button onClick={importNovel} disabled={!text.trim()}>
            导入
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-3">
        <Input placeholder="章节标题 (例如: 第一章：重生)" aria-label="章节标题" value={title} onChange={(e) => setTitle(e.target.value)} />
        <Textarea
          placeholder="在此粘贴小说内容..."
          aria-label="小说内容"
          className="h-[50vh] resize-none"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
      </div>
    </Dialog>
  );
}
