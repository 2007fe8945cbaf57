// The core's voice actions as the voice console, the shot cards and the storyboard header call
// them. The core holds every rule of a line (what is spoken, the presets' weights, the default
// speaker, clamping); the screens show what it answers and say what the user chose.
import { useEffect, useState } from "react";
import { call, useStoreMirror, type AudioBatch, type ParamsOf, type ResultOf } from "../bridge";
import { log } from "../bridge/log";
import { useAssetStorage, type Task } from "../assets/assetMirror";
import { notify } from "../ui/notices/noticeStore";

export type VoiceOptions = ResultOf<"audio.options">;
export type VoiceConsoleState = ResultOf<"audio.console">;
export type VoicePreset = VoiceOptions["presets"][number];

/** Shown while the sliders match no preset. */
export const CUSTOM_PRESET = "自定义";
/** The console's slider range and step. */
export const EMOTION_MAX = 1.4;
export const EMOTION_STEP = 0.1;

const ACTIVE = new Set<Task["status"]>(["processing", "pending"]);
const VOICE_KIND = "audio";

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The live voice task of a shot, if any. */
export function findRunningVoiceTask(tasks: readonly Task[] | undefined, shotId: string): Task | undefined {
  return tasks?.find((t) => t.assetId === shotId && t.kind === VOICE_KIND && ACTIVE.has(t.status));
}

/** Whether a line is being voiced for the shot now. */
export function useVoiceRunning(shotId: string | null): boolean {
  return useAssetStorage((s) => (shotId ? findRunningVoiceTask(s?.tasks, shotId) !== undefined : false));
}

/** Whether any of these shots is being voiced now. */
export function useAnyVoiceRunning(shotIds: readonly string[]): boolean {
  return useAssetStorage((s) => shotIds.some((id) => findRunningVoiceTask(s?.tasks, id) !== undefined));
}

/** The chapter batch in progress (the store "audio-batch"); undefined before its snapshot. */
export function useAudioBatch<R>(selector: (s: AudioBatch | undefined) => R): R {
  return useStoreMirror("audio-batch", selector);
}

export interface ConsoleOpening {
  state: VoiceConsoleState;
  options: VoiceOptions;
}

/** What the console opens with for a shot: its state and the lists, asked once per opening. */
export function useConsoleOpening(chapterId: string, shotId: string | null): ConsoleOpening | null | "failed" {
  const [opening, setOpening] = useState<{ shotId: string; value: ConsoleOpening | "failed" } | null>(null);
  useEffect(() => {
    // Each opening asks afresh: the shot may have been voiced since.
    if (!shotId) {
      setOpening(null);
      return;
    }
    let live = true;
    Promise.all([call("audio.console", { chapterId, shotId }), call("audio.options", {})])
      .then(([state, options]) => live && setOpening({ shotId, value: { state, options } }))
      .catch((err) => {
        log.error("[VoiceConsole] cannot open the console:", err);
        if (!live) return;
        notify({ title: "无法打开语音控制台", text: errorText(err), variant: "destructive" });
        setOpening({ shotId, value: "failed" });
      });
    return () => {
      live = false;
    };
  }, [chapterId, shotId]);
  return opening && opening.shotId === shotId ? opening.value : null;
}

/**
 * Whether the text leaves anything to speak, as the core reduces it ("张三：" leaves nothing);
 * `initial` until the core has answered for the text shown.
 */
export function useSpeakable(text: string, initial: { text: string; speakable: boolean } | null): boolean {
  const [answer, setAnswer] = useState<{ text: string; speakable: boolean } | null>(null);
  useEffect(() => {
    if (initial && text === initial.text) return;
    let live = true;
    // Asked once typing pauses briefly, not for every key.
    const timer = setTimeout(() => {
      call("audio.speakable", { text })
        .then((r) => live && setAnswer({ text, speakable: r.speakable }))
        .catch((err) => log.error("[VoiceConsole] audio.speakable failed:", err));
    }, 150);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, initial]);
  if (initial && text === initial.text) return initial.speakable;
  // Until the core has answered for this text, nothing is offered to send.
  return answer !== null && answer.text === text && answer.speakable;
}

/** The console's order as "生成语音" sends it. */
export type VoiceLine = ParamsOf<"audio.generateLine">;

/** "生成语音": starts the line; false (with the core's reason shown) when it was refused. */
export async function generateLine(params: VoiceLine): Promise<boolean> {
  try {
    await call("audio.generateLine", params);
    return true;
  } catch (err) {
    log.error("Audio generation failed:", err);
    notify({ title: "语音生成失败", text: errorText(err), variant: "destructive" });
    return false;
  }
}

/** The core's refusal of a chapter without lines to speak. */
const NO_DIALOGUE = "本章节没有检测到对白";

/** "一键生成语音": voices the chapter's lines in turn; refusals show as notices. */
export async function generateChapter(chapterId: string): Promise<void> {
  try {
    await call("audio.generateChapter", { chapterId });
  } catch (err) {
    const message = errorText(err);
    log.error("[Storyboard] batch voicing refused:", err);
    if (message === NO_DIALOGUE) notify({ title: "无对白", text: message });
    else notify({ title: "失败", text: message, variant: "destructive" });
  }
}

/** Stops the running batch after its current line. */
export async function cancelChapter(): Promise<void> {
  try {
    await call("audio.cancelChapter", {});
  } catch (err) {
    log.error("[Storyboard] audio.cancelChapter failed:", err);
  }
}
