// "功能接口": which endpoint each function uses. The core says which kinds can serve which
// function (settings.functionChoices); a function offers only endpoints of those kinds.
import { useId } from "react";
import { call, type FunctionChoice } from "../bridge";
import { log } from "../bridge/log";
import { Label, Select } from "../ui/primitives";
import { useFetchOnce } from "../ui/useFetchOnce";
import { useSettings, type ApiConfig } from "./settingsMirror";

type ChoiceField = FunctionChoice["field"];

/** The functions shown, in this order. */
const FUNCTIONS: { field: ChoiceField; label: string }[] = [
  { field: "scriptConfigId", label: "分镜脚本接口" },
  { field: "reversePromptConfigId", label: "提示词反推" },
  { field: "defaultComfyUiImageConfigId", label: "ComfyUI 生图 (通用)" },
  { field: "imageConfigId", label: "图生图" },
  { field: "sideViewConfigId", label: "角色侧视图" },
  { field: "backViewConfigId", label: "角色背视图" },
  { field: "videoConfigId", label: "视频生成" },
];

const NONE = "";
const NO_CONFIGS: ApiConfig[] = [];

function useFunctionChoices(): FunctionChoice[] | null {
  const { data } = useFetchOnce(() => call("settings.functionChoices", {}), [], "[Settings] functionChoices failed:");
  return data ?? null;
}

function FunctionRow({ label, choice, configs }: { label: string; choice: FunctionChoice; configs: ApiConfig[] }) {
  const id = useId();
  const current = useSettings((s) => s?.[choice.field] ?? null);
  const chosen = configs.find((c) => c.id === current);
  const unfit = chosen !== undefined && !choice.kinds.includes(chosen.provider);
  const options = [
    { value: NONE, label: "未设置" },
    ...configs.filter((c) => choice.kinds.includes(c.provider)).map((c) => ({ value: c.id, label: c.name })),
    // Chosen before the kinds were checked: shown so it can be replaced.
    ...(unfit ? [{ value: chosen.id, label: `${chosen.name} (${chosen.provider})` }] : []),
  ];
  const choose = (value: string) =>
    call(choice.method, { configId: value === NONE ? null : value }).catch((err) =>
      log.error(`[Settings] ${choice.method} failed:`, err),
    );
  return (
    <div className="grid gap-1.5" data-testid="function-choice">
      <Label htmlFor={id}>{label}</Label>
      <Select id={id} value={chosen ? chosen.id : NONE} options={options} onValueChange={(v) => void choose(v)} />
      {unfit && (
        <p className="text-xs text-red-400">
          {chosen.provider} 类型的接口不能用于此功能，请另选一个
        </p>
      )}
    </div>
  );
}

export function FunctionChoices() {
  const choices = useFunctionChoices();
  const configs = useSettings((s) => s?.apiConfigs ?? NO_CONFIGS);
  if (!choices) return null;
  return (
    <section className="rounded-lg border border-border bg-card p-5" data-testid="function-choices">
      <h3 className="text-base font-semibold">功能接口</h3>
      <p className="mt-1 text-sm text-muted-foreground">为每个功能选择使用的接口；只列出能用于该功能的接口。</p>
      <div className="mt-4 grid gap-4 md:grid-cols-2">
        {FUNCTIONS.map(({ field, label }) => {
          const choice = choices.find((c) => c.field === field);
          return choice && <FunctionRow key={field} label={label} choice={choice} configs={configs} />;
        })}
      </div>
    </section>
  );
}
