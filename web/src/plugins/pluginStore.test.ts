import { expect, it } from "vitest";
import { workflowsFor, type MappedWorkflow } from "./pluginStore";

const mapping = { nodeId: "3", inputKey: "seed", pinId: "seed" };
const w = (id: string, mode: string, mappings = [mapping]): MappedWorkflow => ({ id, name: id, workflow: {}, mode, mappings });

const custom = [w("c-txt", "txt2img"), w("c-char", "character"), w("c-vid", "img2vid"), w("c-vid-bare", "video", [])];
const installed = [w("p-img", "image"), w("p-i2i", "img2img"), w("p-audio", "audio"), w("p-vid", "video")];

it.each([
  ["characterFront", ["c-txt", "c-char"]],
  ["scene", ["c-txt"]],
  ["sideAndBackViews", ["p-i2i"]],
  ["shotFrames", ["p-img", "p-i2i"]],
  ["shotVideo", ["c-vid", "p-vid"]],
  ["dialogueAudio", ["p-audio"]],
] as const)("%s lists custom workflows, then installed plugins, by mode", (use, expected) => {
  expect(workflowsFor(custom, installed, use).map((x) => x.id)).toEqual(expected);
});
