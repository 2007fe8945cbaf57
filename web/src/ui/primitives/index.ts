export { Button, type ButtonProps, type ButtonVariant, type ButtonSize } from "./Button";
export { Input, Textarea } from "./Input";
export { Label } from "./Label";
export { Select, type SelectOption, type SelectProps } from "./Select";
export { Dialog, type DialogProps } from "./Dialog";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { cn } from "./cn";
export { SegmentedTabs, type SegmentedTab, type SegmentedTabsProps } from "./SegmentedTabs";
export { ResizeHandle, sizeDelta, type PanelEdge, type ResizeHandleProps } from "./ResizeHandle";
