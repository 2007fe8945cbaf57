import type { ReactNode } from "react";
import * as RadixDialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { cn } from "./cn";

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** Buttons at the bottom right. */
  footer?: ReactNode;
  /** A wide dialog (settings pages and the like). */
  wide?: boolean;
  className?: string;
}

/** A modal dialog: Escape and the close button close it, focus stays inside while open. */
export function Dialog({ open, onOpenChange, title, description, children, footer, wide, className }: DialogProps) {
  return (
    <RadixDialog.Root open={open} onOpenChange={onOpenChange}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="fixed inset-0 z-[100] bg-black/80" />
        <RadixDialog.Content
          // Without a description Radix warns unless told there is none.
          {...(description ? {} : { "aria-describedby": undefined })}
          className={cn(
            "fixed top-1/2 left-1/2 z-[100] flex max-h-[90vh] w-[calc(100vw-2rem)] -translate-x-1/2 -translate-y-1/2 flex-col gap-4",
            "rounded-lg border border-border bg-background p-6 text-foreground shadow-lg outline-none",
            wide ? "max-w-5xl" : "max-w-lg",
            className,
          )}
        >
          <div className="flex flex-col gap-1.5 pr-6">
            <RadixDialog.Title className="text-lg leading-none font-semibold">{title}</RadixDialog.Title>
            {description && (
              <RadixDialog.Description className="text-sm text-muted-foreground">{description}</RadixDialog.Description>
            )}
          </div>
          {children !== undefined && <div className="min-h-0 flex-1">{children}</div>}
          {footer && <div className="flex flex-col-reverse gap-2 sm:flex-row sm:justify-end">{footer}</div>}
          <RadixDialog.Close
            aria-label="关闭"
            className="absolute top-4 right-4 rounded-sm opacity-70 transition-opacity hover:opacity-100 focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
          >
            <X className="h-4 w-4" />
          </RadixDialog.Close>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
