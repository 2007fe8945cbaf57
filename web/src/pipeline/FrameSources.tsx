// The scene and characters a frame is made from, each with its picker and clear button.
import { useState } from "react";
import { MapPin, Users, X } from "lucide-react";
import { AssetPicker } from "../assets/AssetPicker";
import type { Character } from "../assets/assetMirror";
import type { PickerShot } from "../assets/pickerEntries";
import { cn } from "../ui/primitives";
import type { Frame } from "./framesApi";
import { characterButton, frameCharacterIds, pickFirstFrameScene, sceneButton, toggleCharacter, type SceneSources } from "./frameTexts";
import type { Shot } from "./storyboardMirror";
import type { ShotChanges } from "./useShotDraft";

function SourceRow({
  label,
  optional,
  icon,
  text,
  testId,
  onOpen,
  clear,
}: {
  label: string;
  optional: boolean;
  icon: React.ReactNode;
  text: string;
  testId: string;
  onOpen: () => void;
  clear: { title: string; onClick: () => void } | null;
}) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs font-medium text-muted-foreground">
        {label}
        {optional && <span className="ml-1 text-[10px] opacity-70">(可选)</span>}
      </span>
      <div className="flex gap-1">
        <button
          type="button"
          onClick={onOpen}
          data-testid={testId}
          className="flex h-8 min-w-0 flex-1 items-center gap-1.5 rounded-md border border-input px-2 text-left text-sm hover:bg-accent focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
        >
          {icon}
          <span className="truncate">{text}</span>
        </button>
        {clear && (
          <button
            type="button"
            title={clear.title}
            aria-label={clear.title}
            onClick={clear.onClick}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md border border-input text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <X className="h-3.5 w-3.5" />
          </button>
        )}
      </div>
    </div>
  );
}

export interface FrameSourcesProps {
  shot: Shot;
  frame: Frame;
  characters: Character[];
  sources: SceneSources;
  /** The frames offered in the first frame's scene picker: every other shot. */
  otherShots: PickerShot[];
  write: (changes: ShotChanges) => void;
}

export function FrameSources({ shot, frame, characters, sources, otherShots, write }: FrameSourcesProps) {
  const [open, setOpen] = useState<"scene" | "characters" | null>(null);
  const end = frame === "end";
  const scene = sceneButton(shot, frame, sources);
  const characterIds = frameCharacterIds(shot, frame);

  const sceneSelected = end
    ? [shot.endSceneId ?? ""]
    : shot.referenceShotId
      ? [`${shot.referenceShotId}_${shot.referenceShotFrame ?? "start"}`]
      : [shot.resourceId || shot.sceneId || ""];

  const characterClear = end
    ? shot.endCharacterIds
      ? { title: "重置为跟随首帧", onClick: () => write({ endCharacterIds: null }) }
      : null
    : characterIds.length
      ? { title: "清除角色", onClick: () => write({ characterIds: [] }) }
      : null;

  return (
    <div className={cn("grid gap-2", "@min-[300px]:grid-cols-2")} data-testid={`frame-sources-${frame}`}>
      <SourceRow
        label={end ? "尾帧场景" : "场景来源"}
        optional={end}
        icon={<MapPin className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />}
        text={scene.text}
        testId={`scene-button-${frame}`}
        onOpen={() => setOpen("scene")}
        clear={
          scene.chosen
            ? end
              ? { title: "清除尾帧场景", onClick: () => write({ endSceneId: null }) }
              : { title: "清除场景", onClick: () => write({ sceneId: null, referenceShotId: null, referenceShotFrame: null, resourceId: null }) }
            : null
        }
      />
      <SourceRow
        label={end ? "尾帧角色" : "出场角色"}
        optional={end}
        icon={<Users className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />}
        text={characterButton(shot, frame, characters)}
        testId={`character-button-${frame}`}
        onOpen={() => setOpen("characters")}
        clear={characterClear}
      />
      <AssetPicker
        title={end ? "尾帧场景选择" : "场景选择"}
        trigger={null}
        open={open === "scene"}
        onOpenChange={(o) => setOpen(o ? "scene" : null)}
        assets={sources.scenes}
        selectedIds={sceneSelected}
        allowShots={!end}
        shots={otherShots}
        onSelect={(id, kind, extra) => write(end ? { endSceneId: id } : pickFirstFrameScene(kind, id, extra?.frame))}
      />
      <AssetPicker
        title={end ? "尾帧角色选择" : "角色选择"}
        trigger={null}
        multiple
        open={open === "characters"}
        onOpenChange={(o) => setOpen(o ? "characters" : null)}
        assets={characters}
        selectedIds={characterIds}
        onSelect={(id) => write(toggleCharacter(shot, frame, id))}
      />
    </div>
  );
}
