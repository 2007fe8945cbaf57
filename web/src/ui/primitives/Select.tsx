import { forwardRef, type SelectHTMLAttributes } from "react";
import { ChevronDown } from "lucide-react";
import { cn } from "./cn";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectProps extends Omit<SelectHTMLAttributes<HTMLSelectElement>, "onChange" | "value"> {
  value: string;
  onValueChange: (value: string) => void;
  options: SelectOption[];
  /** Shown (and not selectable) while `value` matches no option. */
  placeholder?: string;
}

/**
 * A styled native select: the web view's own list keeps keyboard use and the
 * accessible name (pass aria-label or an id for a Label) for free.
 */
export const Select = forwardRef<HTMLSelectElement, SelectProps>(function Select(
  { value, onValueChange, options, placeholder, className, ...props },
  ref,
) {
  const known = options.some((o) => o.value === value);
  return (
    <div className={cn("relative", className)}>
      <select
        ref={ref}
        value={known ? value : ""}
        onChange={(e) => onValueChange(e.target.value)}
        className={cn(
          "h-9 w-full appearance-none rounded-md border border-input bg-background py-1 pr-8 pl-3 text-sm shadow-sm",
          "focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none disabled:cursor-not-allowed disabled:opacity-50",
          !known && "text-muted-foreground",
        )}
        {...props}
      >
        {!known && (
          <option value="" disabled>
            {placeholder ?? ""}
          </option>
        )}
        {options.map((o) => (
          <option key={o.value} value={o.value} className="bg-background text-foreground">
            {o.label}
          </option>
        ))}
      </select>
      <ChevronDown className="pointer-events-none absolute top-1/2 right-2.5 h-4 w-4 -translate-y-1/2 opacity-50" />
    </div>
  );
});
