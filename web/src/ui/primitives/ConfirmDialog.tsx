import { Button } from "./Button";
import { Dialog } from "./Dialog";

export interface ConfirmDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  text: string;
  onConfirm: () => void;
  /** The destructive button; "确认删除" unless the loss is not a deletion. */
  confirmLabel?: string;
}

/** The confirmation every loss of work asks for: "取消" and a destructive "确认删除" (or `confirmLabel`). */
export function ConfirmDialog({ open, onOpenChange, title, text, onConfirm, confirmLabel = "确认删除" }: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title={title}
      description={text}
      footer={
        <>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            取消
          </Button>
          <Button
            variant="destructive"
            onClick={() => {
              onConfirm();
              onOpenChange(false);
            }}
          >
            {confirmLabel}
          </Button>
        </>
      }
    />
  );
}
