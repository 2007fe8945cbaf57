// Helpers for specs that work inside a project: create one from the home page, read a store
// as the interface sees it, and script the chat simulator.
import type { Page } from "@playwright/test";
import { expect, startSim, type Tavrin } from "./tavrin";

export async function createProject(page: Page, title: string): Promise<void> {
  await page.getByTestId("new-project-tile").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByText("创建新项目")).toBeVisible();
  await dialog.getByLabel("项目标题").fill(title);
  await dialog.getByRole("button", { name: "创建" }).click();
  await expect(page.getByTestId("workspace")).toBeVisible();
}

/** Adds the project's first chapter and types `text` into it in the chapter editor, saved. */
export async function writeChapter(page: Page, text: string) {
  await page.getByTestId("add-chapter").click();
  await expect(page.getByTestId("chapter-row")).toHaveCount(1);
  await page.getByTestId("tab-story").click();
  const editor = page.getByTestId("chapter-editor");
  await editor.getByLabel("剧本内容").fill(text);
  await editor.getByRole("button", { name: "保存" }).click();
  return editor;
}

/** The current state of a core store, through the same bridge the interface uses. */
export async function storeState<S = Record<string, unknown>>(tavrin: Tavrin, page: Page, store: string): Promise<S> {
  const answer = (await tavrin.call(page, "store.subscribe", { stores: [store] })) as Array<{ state: S }>;
  return answer[0].state;
}

export async function currentStoryId(tavrin: Tavrin, page: Page): Promise<string> {
  return (await storeState<{ currentStoryId: string }>(tavrin, page, "story-storage")).currentStoryId;
}

export interface ChatSim {
  url: string;
  /** Base address of an endpoint configuration. */
  baseUrl: string;
  /** POST /__sim/set: {reset, answers, push, defaultAnswer, requiredKey, storyboard, storyboardDelayMs}. */
  set: (settings: object) => Promise<void>;
  requests: () => Promise<Array<{ target: string; body: string }>>;
  stop: () => void;
}

/** `args`: the program's switches, e.g. ["--storyboard"] to cut any chapter into shots, or
 * ["--storyboard", "--storyboard-delay-ms", "5000"] for a slow model. */
export async function startChatSim(args: string[] = []): Promise<ChatSim> {
  const sim = await startSim("chat-sim", args);
  return {
    url: sim.url,
    baseUrl: `${sim.url}/v1`,
    set: async (settings) => {
      const res = await fetch(`${sim.url}/__sim/set`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(settings),
      });
      if (!res.ok) throw new Error(`chat-sim refused the settings: ${await res.text()}`);
    },
    requests: async () => {
      const res = await fetch(`${sim.url}/__sim/requests`);
      return (await res.json()) as Array<{ target: string; body: string }>;
    },
    stop: sim.stop,
  };
}

/** Adds an OpenAI-compatible endpoint at the simulator and chooses it for storyboard scripts. */
export async function useChatSimForScripts(tavrin: Tavrin, page: Page, sim: ChatSim): Promise<void> {
  const { configId } = (await tavrin.call(page, "settings.addApiConfig", {
    config: {
      name: "对话模拟器",
      provider: "openai",
      baseUrl: sim.baseUrl,
      apiKey: "sk-sim",
      uploadToken: "",
      model: "sim-model",
      timeout: 60000,
    },
  })) as { configId: string };
  await tavrin.call(page, "settings.setScriptConfigId", { configId });
}
