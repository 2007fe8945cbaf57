import { useEffect, useState } from "react";
import { Button, Dialog, Input, Label } from "../ui/primitives";

export interface RenameResourceDialogProps {
  /** The current name; null while closed. */
  name: string | null;
  onClose: () => void;
  /** Receives the trimmed, non-blank name. */
  onRename: (name: string) => void;
}

export function RenameResourceDialog({ name, onClose, onRename }: RenameResourceDialogProps) {
  const [value, setValue] = useState(name ?? "");
  useEffect(() => setValue(name ?? ""), [name]);

  const confirm = () => {
    const trimmed = value.trim();
    if (!trimmed) return;
    onRename(trimmed);
    onClose();
  };

  return (
    <Dialog
      open={name !== null}
      onOpenChange={(open) => !open && onClose()}
      title="重命名资源"
      footer={
        <>
          <Button variant="outline" onClick={onClose}>
            取消
          </Button>
          <Button onClick={confirm} disabled={!value.trim()}>
            确认
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <Label htmlFor="resource-rename">名称</Label>
        <Input
          id="resource-rename"
          value={value}
          autoFocus
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              confirm();
            }
          }}
        />
      </div>
    </Dialog>
  );
}
