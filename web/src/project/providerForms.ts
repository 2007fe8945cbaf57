// How the endpoint editor shows each kind of endpoint: its name in the list, what a new record
// of that kind starts with, and the labels, placeholders and hints of its fields. Which kinds
// may serve which function, and what a record needs to be saved, are the core's to say.
import { NEW_API_CONFIG, type ApiConfigDraft } from "./apiConfigForm";

export interface ProviderForm {
  label: string;
  /** What a new record of this kind starts with. */
  defaults: Pick<ApiConfigDraft, "name" | "baseUrl" | "model" | "timeout">;
  baseUrlLabel: string;
  baseUrlPlaceholder: string;
  baseUrlHint: string;
  /** No key field when null. */
  apiKeyLabel: string | null;
  /** No model field when null. */
  modelLabel: string | null;
  modelPlaceholder: string;
  modelHint?: string;
}

const MINUTE_MS = 60000;

const COMFYUI: ProviderForm = {
  label: "ComfyUI (本地/远程)",
  defaults: {
    name: NEW_API_CONFIG.name,
    baseUrl: NEW_API_CONFIG.baseUrl,
    model: NEW_API_CONFIG.model,
    timeout: NEW_API_CONFIG.timeout,
  },
  baseUrlLabel: "Base URL",
  baseUrlPlaceholder: "https://...",
  baseUrlHint: "例如: http://127.0.0.1:8188",
  apiKeyLabel: null,
  modelLabel: null,
  modelPlaceholder: "",
};

/** The kinds the editor offers, in the order of its list. */
export const PROVIDER_FORMS: Record<string, ProviderForm> = {
  comfyui: COMFYUI,
  openai: {
    label: "OpenAI 兼容 (语言模型)",
    defaults: { name: "OpenAI 兼容接口", baseUrl: "", model: "", timeout: 5 * MINUTE_MS },
    baseUrlLabel: "Base URL",
    baseUrlPlaceholder: "https://api.openai.com/v1",
    baseUrlHint: "例如: https://api.openai.com/v1（写到版本路径为止，对话请求发往其下的 /chat/completions）",
    apiKeyLabel: "API Key",
    modelLabel: "Model",
    modelPlaceholder: "例如: gpt-4o-mini",
  },
  volcano: {
    label: "火山引擎 (语言模型)",
    defaults: {
      name: "火山引擎",
      baseUrl: "https://ark.cn-beijing.volces.com/api/v3",
      model: "",
      timeout: 5 * MINUTE_MS,
    },
    baseUrlLabel: "Base URL",
    baseUrlPlaceholder: "https://ark.cn-beijing.volces.com/api/v3",
    baseUrlHint: "例如: https://ark.cn-beijing.volces.com/api/v3",
    apiKeyLabel: "API Key",
    modelLabel: "Model",
    modelPlaceholder: "ep-...",
    modelHint: "填写推理接入点 ID",
  },
  yunwu: {
    label: "云雾 (视频中转/语言模型)",
    defaults: { name: "云雾", baseUrl: "", model: "", timeout: 30 * MINUTE_MS },
    baseUrlLabel: "Base URL",
    baseUrlPlaceholder: "https://...",
    baseUrlHint: "中转服务的地址，视频请求发往其下的 /v1/video/create",
    apiKeyLabel: "API Key",
    modelLabel: "Model",
    modelPlaceholder: "ep-...",
    modelHint: "例如: veo_3_1-fast (支持首尾帧)",
  },
  n8n: {
    label: "n8n Webhook",
    defaults: { name: "n8n Webhook", baseUrl: "", model: "", timeout: 30 * MINUTE_MS },
    baseUrlLabel: "Webhook URL",
    baseUrlPlaceholder: "https://...",
    baseUrlHint: "例如: https://n8n.example.com/webhook/...",
    apiKeyLabel: "Auth Header / API Key (选填)",
    modelLabel: "Workflow ID (选填)",
    modelPlaceholder: "ep-...",
  },
  custom: {
    label: "自定义 Webhook",
    defaults: { name: "自定义 Webhook", baseUrl: "", model: "", timeout: 30 * MINUTE_MS },
    baseUrlLabel: "Base URL",
    baseUrlPlaceholder: "https://...",
    baseUrlHint: "生图请求以表单 POST 到这个地址",
    apiKeyLabel: "API Key",
    modelLabel: "Model",
    modelPlaceholder: "ep-...",
  },
};

/** The form of a kind; a kind written by hand that the editor does not know gets plain fields. */
export function providerForm(provider: string): ProviderForm {
  return (
    PROVIDER_FORMS[provider] ?? {
      ...PROVIDER_FORMS.custom,
      label: provider,
      baseUrlLabel: "Base URL",
      baseUrlHint: "",
      apiKeyLabel: "API Key",
      modelLabel: "Model",
    }
  );
}

export function newApiConfig(provider: string): ApiConfigDraft {
  return { ...NEW_API_CONFIG, provider, ...providerForm(provider).defaults };
}

/**
 * A new record switched to another kind: what still is the old kind's default becomes the new
 * kind's default; what the user typed stays.
 */
export function switchProvider(draft: ApiConfigDraft, provider: string): ApiConfigDraft {
  const before = providerForm(draft.provider).defaults;
  const after = providerForm(provider).defaults;
  const pick = <K extends keyof ProviderForm["defaults"]>(key: K) => (draft[key] === before[key] ? after[key] : draft[key]);
  return { ...draft, provider, name: pick("name"), baseUrl: pick("baseUrl"), model: pick("model"), timeout: pick("timeout") };
}
