// The core's frame actions as the shot editor calls them. The core composes, generates, saves
// and registers the pictures; the editor only says which shot, which frame and with what.
import { call as bridgeCall } from "../bridge";

export type Frame = "start" | "end";

export interface FrameGenerateParams {
  chapterId: string;
  shotId: string;
  frame: Frame;
  prompt: string;
  seed: number;
  steps: number;
  denoise: number;
  configId?: string;
  workflowId?: string;
  ignoreStartFrame: boolean;
}

export type FrameImageSource =
  | { upload: { path: string; name: string } }
  | { resourceId: string }
  | { assetId: string }
  | { shot: { chapterId: string; shotId: string } };

export interface FrameWorkflowOption {
  id: string;
  name: string;
  mode?: string;
  description?: string;
}

export interface FrameOptions {
  /** The image endpoints offered (ComfyUI only). */
  endpoints: Array<{ id: string; name: string }>;
  defaultConfigId: string | null;
  workflows: FrameWorkflowOption[];
  defaultWorkflowId: string;
  /** Per frame: the API workflow that takes the frame's function over, or null. */
  takenOver: { start: { workflowPath: string | null } | null; end: { workflowPath: string | null } | null };
}

interface FrameMethods {
  "frames.generate": { params: FrameGenerateParams; result: { taskId: string } };
  "frames.setImage": { params: { chapterId: string; shotId: string; frame: Frame; source: FrameImageSource }; result: { imageUrl: string } };
  "frames.restoreHistory": { params: { chapterId: string; shotId: string; frame: Frame; url: string }; result: { imageUrl: string } };
  "frames.clearHistory": { params: { chapterId: string; shotId: string; frame: Frame }; result: unknown };
  "frames.options": { params: { chapterId: string; shotId: string }; result: FrameOptions };
}

type FrameMethod = keyof FrameMethods;

/** Calls a frame action; rejects with the core's message. */
export function callFrames<M extends FrameMethod>(method: M, params: FrameMethods[M]["params"]): Promise<FrameMethods[M]["result"]> {
  const untyped = bridgeCall as unknown as (m: string, p: object) => Promise<FrameMethods[M]["result"]>;
  return untyped(method, params);
}

export const FRAME_LABEL: Record<Frame, string> = { start: "首帧", end: "尾帧" };

/** The task kind the core gives a frame's generation. */
export const FRAME_TASK_KIND = { start: "startFrame", end: "endFrame" } as const;
