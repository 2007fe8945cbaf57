// The core's frame actions as the shot editor calls them. The core composes, generates, saves
// and registers the pictures, and tells how each ended; the editor says which shot, which frame
// and with what.
import type { ParamsOf, ResultOf } from "../bridge";

export type Frame = "start" | "end";

export type FrameGenerateParams = ParamsOf<"frames.generate">;
export type FrameImageSource = ParamsOf<"frames.setImage">["source"];
export type FrameOptions = ResultOf<"frames.options">;

export const FRAME_LABEL: Record<Frame, string> = { start: "首帧", end: "尾帧" };

/** The task kind the core gives a frame's generation. */
export const FRAME_TASK_KIND = { start: "startFrame", end: "endFrame" } as const;
