// "API 配置": the list of API configurations, the editing card and the articles box.
import { useState } from "react";
import { Pencil, Plus, Server, Trash2 } from "lucide-react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { externalLinkClick, safeHref } from "../ui/links/openExternalUrl";
import { notify } from "../ui/notices/noticeStore";
import { Button } from "../ui/primitives";
import { useFetchOnce } from "../ui/useFetchOnce";
import { ApiConfigEditor } from "./ApiConfigEditor";
import type { ApiConfigDraft } from "./apiConfigForm";
import { FunctionChoices } from "./FunctionChoices";
import { newApiConfig, providerForm } from "./providerForms";
import { useSettings, type ApiConfig } from "./settingsMirror";
import { fetchHomeArticles, type ArticleColumn } from "./vendorContent";

const NO_CONFIGS: ApiConfig[] = [];

function useSettingsArticles(): ArticleColumn | null {
  const { data: answer } = useFetchOnce(() => fetchHomeArticles({ limit: 8, sort: "asc" }), [], "Failed to fetch home articles:");
  return answer?.left ?? null;
}

function ArticlesBox({ column }: { column: ArticleColumn }) {
  return (
    <section className="rounded-lg border border-border p-4" data-testid="settings-articles">
      <div className="flex items-center justify-center gap-3 text-sm text-muted-foreground">
        <span className="h-px w-8 bg-border" />
        <span>{column.category_name}</span>
        <span className="h-px w-8 bg-border" />
      </div>
      <ul className="mt-3 grid grid-cols-4 gap-x-4 gap-y-2 text-sm">
        {(column.articles ?? []).slice(0, 8).map((a) => (
          <li key={a.id} className="truncate">
            <a
              href={safeHref(a.link)}
              onClick={externalLinkClick(a.link)}
              title={a.title}
              className="text-muted-foreground hover:text-foreground hover:underline"
            >
              {a.title}
            </a>
          </li>
        ))}
      </ul>
    </section>
  );
}

function ApiConfigCard({ config, onEdit }: { config: ApiConfig; onEdit: () => void }) {
  const remove = () =>
    call("settings.deleteApiConfig", { configId: config.id }).catch((err) =>
      log.error("[Settings] deleteApiConfig failed:", err),
    );
  return (
    <div className="group relative rounded-lg border border-border bg-card p-4" data-testid="api-config-card">
      <div className="flex items-center gap-2">
        <Server className="h-4 w-4 text-muted-foreground" />
        <span className="font-medium">{config.name}</span>
        <span className="rounded bg-secondary px-1.5 py-0.5 text-xs text-muted-foreground" title={config.provider}>
          {providerForm(config.provider).label}
        </span>
      </div>
      <div className="mt-2 truncate rounded bg-muted px-2 py-1 font-mono text-xs text-muted-foreground">
        {config.baseUrl}
      </div>
      <div className="absolute top-3 right-3 flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
        <Button variant="ghost" size="icon" aria-label="编辑" title="编辑" onClick={onEdit}>
          <Pencil />
        </Button>
        <Button variant="ghost" size="icon" aria-label="删除" title="删除" onClick={() => void remove()}>
          <Trash2 />
        </Button>
      </div>
    </div>
  );
}

export function SettingsApiPage() {
  const configs = useSettings((s) => s?.apiConfigs ?? NO_CONFIGS);
  const articles = useSettingsArticles();
  const [draft, setDraft] = useState<ApiConfigDraft | null>(null);
  const [saving, setSaving] = useState(false);

  const startNew = () => setDraft(newApiConfig("comfyui"));

  // The core refuses a record without a name or a needed key and answers why; the editor
  // stays open with the reason in a notice.
  const save = async () => {
    if (!draft) return;
    setSaving(true);
    try {
      const { id, ...record } = draft;
      if (id) await call("settings.updateApiConfig", { configId: id, changes: record });
      else await call("settings.addApiConfig", { config: record });
    } catch (err) {
      log.error("[Settings] Saving the API config failed:", err);
      notify({ title: err instanceof Error ? err.message : String(err), variant: "destructive" });
      return;
    } finally {
      setSaving(false);
    }
    setDraft(null);
    notify({ title: "配置已保存" });
  };

  return (
    <div className="grid gap-6">
      <div className="flex items-center justify-between">
        <h3 className="text-lg font-semibold">API 服务配置</h3>
        {!draft && (
          <Button size="sm" onClick={startNew}>
            <Plus />
            添加配置
          </Button>
        )}
      </div>

      {!draft && articles && <ArticlesBox column={articles} />}

      {draft ? (
        <ApiConfigEditor
          draft={draft}
          onChange={setDraft}
          onCancel={() => setDraft(null)}
          onSave={() => void save()}
          saving={saving}
        />
      ) : configs.length === 0 ? (
        <div className="rounded-lg border border-dashed border-border p-8 text-center text-sm text-muted-foreground">
          暂无 API 配置
          <button type="button" className="ml-2 text-foreground underline-offset-4 hover:underline" onClick={startNew}>
            立即添加
          </button>
        </div>
      ) : (
        <>
          <div className="grid gap-3 md:grid-cols-2">
            {configs.map((c) => (
              <ApiConfigCard key={c.id} config={c} onEdit={() => setDraft({ ...c })} />
            ))}
          </div>
          <FunctionChoices />
        </>
      )}
    </div>
  );
}
