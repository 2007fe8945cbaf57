import { useState } from "react";
import { Button, Dialog, Input, Label } from "../../ui/primitives";

export interface NewFolderDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** Receives the trimmed, non-blank name. */
  onCreate: (name: string) => void;
}

/** "新建文件夹": a name, Enter or "创建"; a blank name creates nothing. */
export function NewFolderDialog({ open, onOpenChange, onCreate }: NewFolderDialogProps) {
  const [name, setName] = useState("");
  const close = (o: boolean) => {
    if (!o) setName("");
    onOpenChange(o);
  };
  const create = () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    onCreate(trimmed);
    close(false);
  };
  return (
    <Dialog
      open={open}
      onOpenChange={close}
      title="新建文件夹"
      footer={
        <>
          <Button variant="outline" onClick={() => close(false)}>
            取消
          </Button>
          <Button onClick={create} disabled={!name.trim()}>
            创建
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <Label htmlFor="asset-folder-name">文件夹名称</Label>
        <Input
          id="asset-folder-name"
          placeholder="输入名称..."
          value={name}
          autoFocus
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              create();
            }
          }}
        />
      </div>
    </Dialog>
  );
}
