// The card in which one API configuration is edited ("编辑配置" / "添加新配置").
import { useId, useState } from "react";
import { Wifi } from "lucide-react";
import { Button, Input, Label, Select } from "../ui/primitives";
import { timeoutFieldValue, timeoutFromText, type ApiConfigDraft } from "./apiConfigForm";
import { testConnection } from "./connectionTest";
import { PROVIDER_FORMS, providerForm, switchProvider } from "./providerForms";

const PROVIDER_CHOICES = Object.entries(PROVIDER_FORMS).map(([value, form]) => ({ value, label: form.label }));

/** Every kind in the list, and a kind written by hand as itself. */
function providerChoices(provider: string) {
  return PROVIDER_FORMS[provider] ? PROVIDER_CHOICES : [...PROVIDER_CHOICES, { value: provider, label: provider }];
}

export interface ApiConfigEditorProps {
  draft: ApiConfigDraft;
  onChange: (draft: ApiConfigDraft) => void;
  onCancel: () => void;
  onSave: () => void;
  saving?: boolean;
}

export function ApiConfigEditor({ draft, onChange, onCancel, onSave, saving }: ApiConfigEditorProps) {
  const [testing, setTesting] = useState(false);
  const ids = useId();
  const field = (name: string) => `${ids}-${name}`;
  const set = (patch: Partial<ApiConfigDraft>) => onChange({ ...draft, ...patch });
  const { provider } = draft;
  const comfy = provider === "comfyui";
  const form = providerForm(provider);
  // A saved endpoint keeps its kind: the functions that use it were chosen for that kind.
  const editing = draft.id !== undefined;

  const runTest = () => {
    setTesting(true);
    // The test reads the record as it is now; later edits do not change it.
    void testConnection({ ...draft }).finally(() => setTesting(false));
  };

  return (
    <section className="rounded-lg border border-border bg-card p-5" data-testid="api-config-editor">
      <h3 className="text-base font-semibold">{draft.id ? "编辑配置" : "添加新配置"}</h3>
      <div className="mt-4 grid gap-4">
        <div className="grid grid-cols-2 gap-4">
          <div className="grid gap-2">
            <Label htmlFor={field("name")}>配置名称</Label>
            <Input
              id={field("name")}
              placeholder="例如: 本地 ComfyUI"
              value={draft.name}
              onChange={(e) => set({ name: e.target.value })}
            />
          </div>
          <div className="grid gap-2">
            <Label htmlFor={field("provider")}>服务提供商</Label>
            <Select
              id={field("provider")}
              value={provider}
              options={providerChoices(provider)}
              disabled={editing}
              title={editing ? "已保存的接口不能更改类型" : undefined}
              onValueChange={(v) => onChange(switchProvider(draft, v))}
            />
          </div>
        </div>

        <div className="grid gap-2">
          <Label htmlFor={field("baseUrl")}>{form.baseUrlLabel}</Label>
          <div className="flex gap-2">
            <Input
              id={field("baseUrl")}
              placeholder={form.baseUrlPlaceholder}
              value={draft.baseUrl}
              onChange={(e) => set({ baseUrl: e.target.value })}
            />
            <Button
              variant="outline"
              size="icon"
              title="测试连接"
              aria-label="测试连接"
              disabled={testing}
              className={testing ? "animate-pulse" : undefined}
              onClick={runTest}
            >
              <Wifi />
            </Button>
          </div>
          {form.baseUrlHint && <p className="text-xs text-muted-foreground">{form.baseUrlHint}</p>}
        </div>

        {form.apiKeyLabel !== null && (
          <div className="grid gap-2">
            <Label htmlFor={field("apiKey")}>{form.apiKeyLabel}</Label>
            <Input
              id={field("apiKey")}
              type="password"
              autoComplete="off"
              placeholder="sk-..."
              value={draft.apiKey}
              onChange={(e) => set({ apiKey: e.target.value })}
            />
          </div>
        )}

        {form.modelLabel !== null && (
          <div className="grid gap-2">
            <Label htmlFor={field("model")}>{form.modelLabel}</Label>
            <Input
              id={field("model")}
              placeholder={form.modelPlaceholder}
              value={draft.model}
              onChange={(e) => set({ model: e.target.value })}
            />
            {form.modelHint && <p className="text-xs text-muted-foreground">{form.modelHint}</p>}
          </div>
        )}

        <div className="grid gap-2">
          <Label htmlFor={field("timeout")}>{comfy ? "最大等待时间 (分钟)" : "超时时间 (ms)"}</Label>
          <Input
            id={field("timeout")}
            type="number"
            value={timeoutFieldValue(provider, draft.timeout)}
            onChange={(e) => set({ timeout: timeoutFromText(provider, e.target.value) })}
          />
          {comfy && <p className="text-xs text-muted-foreground">等待生图完成的最大时间，默认 30 分钟</p>}
        </div>

        <div className="flex justify-end gap-2">
          <Button variant="outline" onClick={onCancel}>
            取消
          </Button>
          <Button disabled={saving} onClick={onSave}>
            保存配置
          </Button>
        </div>
      </div>
    </section>
  );
}
