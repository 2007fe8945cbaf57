// The generation settings shared by the creation dialog and the detail editor: endpoint,
// workflows, size, steps, denoise and seed.
import { useEffect, useMemo, useState } from "react";
import { Dices } from "lucide-react";
import type { ApiConfig } from "../../project/settingsMirror";
import { useSettings } from "../../project/settingsMirror";
import { Input, Select } from "../../ui/primitives";
import { useWorkflowsFor, type WorkflowUse } from "../../plugins/pluginStore";
import { randomSeed } from "./assetLabels";

const noConfigs: ApiConfig[] = [];

/** The ComfyUI endpoints and the default one for images. */
export function useComfyEndpoints(): { endpoints: { value: string; label: string }[]; defaultId: string } {
  const configs = useSettings((s) => s?.apiConfigs ?? noConfigs);
  const defaultId = useSettings((s) => s?.defaultComfyUiImageConfigId ?? "");
  const endpoints = useMemo(
    () => configs.filter((c) => c.provider === "comfyui").map((c) => ({ value: c.id, label: c.name })),
    [configs],
  );
  return { endpoints, defaultId: defaultId ?? "" };
}

const fieldLabel = "text-xs font-medium text-muted-foreground";

export function Field({ label, htmlFor, children }: { label: string; htmlFor?: string; children: React.ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label className={fieldLabel} htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}

export function EndpointSelect({ id, value, onChange }: { id: string; value: string; onChange: (v: string) => void }) {
  const { endpoints } = useComfyEndpoints();
  return (
    <Field label="服务器" htmlFor={id}>
      <Select id={id} value={value} onValueChange={onChange} options={endpoints} placeholder="未配置 ComfyUI 服务器" />
    </Field>
  );
}

/** A workflow list: the default entry (value "") first, then the plugin store's workflows for `use`. */
export function WorkflowSelect({
  id,
  label,
  use,
  defaultLabel,
  value,
  onChange,
}: {
  id: string;
  label: string;
  use: WorkflowUse;
  defaultLabel: string;
  value: string;
  onChange: (v: string) => void;
}) {
  const workflows = useWorkflowsFor(use);
  const options = useMemo(() => [{ value: "", label: defaultLabel }, ...workflows.map((w) => ({ value: w.id, label: w.name ?? w.id }))], [workflows, defaultLabel]);
  return (
    <Field label={label} htmlFor={id}>
      <Select id={id} value={value} onValueChange={onChange} options={options} />
    </Field>
  );
}

export function NumberField({ id, label, value, onChange }: { id: string; label: string; value: number; onChange: (n: number) => void }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <Field label={label} htmlFor={id}>
      <Input
        id={id}
        type="number"
        min={64}
        step={8}
        className="h-8"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const n = Number(e.target.value);
          if (e.target.value.trim() !== "" && Number.isInteger(n) && n > 0) onChange(n);
        }}
      />
    </Field>
  );
}

export function Slider({
  label,
  value,
  min,
  max,
  step,
  shown,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  onChange: (n: number) => void;
}) {
  return (
    <label className={`flex flex-col gap-1 ${fieldLabel}`}>
      <span className="flex justify-between">
        <span>{label}</span>
        <span className="tabular-nums">{shown}</span>
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
    </label>
  );
}

/** "随机种子 (Seed)": an empty field is -1 (a seed drawn at generation). */
export function SeedField({ id, value, onChange }: { id: string; value: number; onChange: (n: number) => void }) {
  const [text, setText] = useState(value === -1 ? "" : String(value));
  useEffect(() => setText(value === -1 ? "" : String(value)), [value]);
  return (
    <Field label="随机种子 (Seed)" htmlFor={id}>
      <div className="flex gap-1">
        <Input
          id={id}
          type="number"
          step={1}
          className="h-8"
          placeholder="随机 (-1)"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            const t = e.target.value.trim();
            const n = Number(t);
            if (t === "") onChange(-1);
            else if (Number.isInteger(n)) onChange(n);
          }}
        />
        <button
          type="button"
          title="生成随机种子"
          aria-label="生成随机种子"
          onClick={() => onChange(randomSeed())}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-input text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <Dices className="h-4 w-4" />
        </button>
      </div>
    </Field>
  );
}
