// "情感控制": the core's presets as buttons and the eight weights E1–E8 as sliders. A preset sets
// the weights the core gives for it; moving a slider makes the shown preset "自定义".
import { cn } from "../ui/primitives";
import { CUSTOM_PRESET, EMOTION_MAX, EMOTION_STEP, type VoicePreset } from "./voiceApi";

export interface EmotionControlsProps {
  presets: readonly VoicePreset[];
  values: readonly number[];
  preset: string;
  onChange: (values: number[], preset: string) => void;
  disabled?: boolean;
}

/** The preset that raises only weight `index`, for the slider's tooltip. */
function presetOfWeight(presets: readonly VoicePreset[], index: number): string | undefined {
  return presets.find((p) => p.values.every((v, i) => (i === index ? v > 0 : v === 0)))?.name;
}

export function EmotionControls({ presets, values, preset, onChange, disabled }: EmotionControlsProps) {
  return (
    <div className="flex flex-col gap-3" data-testid="emotion-controls">
      <div className="flex items-center justify-between">
        <span className="text-xs font-medium text-muted-foreground">情感控制</span>
        <span className="rounded bg-secondary px-1.5 py-px text-[11px]" data-testid="emotion-preset">
          {preset}
        </span>
      </div>
      <div className="flex flex-wrap gap-1.5" role="group" aria-label="情感预设">
        {presets.map((p) => (
          <button
            key={p.name}
            type="button"
            disabled={disabled}
            aria-pressed={preset === p.name}
            onClick={() => onChange([...p.values], p.name)}
            className={cn(
              "h-7 rounded-md border px-2.5 text-xs transition-colors disabled:opacity-50",
              preset === p.name ? "border-blue-500 bg-blue-600 text-white" : "border-border hover:bg-accent",
            )}
          >
            {p.name}
          </button>
        ))}
      </div>
      <div className="grid grid-cols-1 gap-x-6 gap-y-2 sm:grid-cols-2">
        {values.map((value, i) => {
          const label = `E${i + 1}`;
          return (
            <label key={label} className="flex items-center gap-2 text-xs" title={presetOfWeight(presets, i)}>
              <span className="w-6 shrink-0 font-medium text-muted-foreground">{label}</span>
              <input
                type="range"
                min={0}
                max={EMOTION_MAX}
                step={EMOTION_STEP}
                value={value}
                disabled={disabled}
                aria-label={label}
                onChange={(e) => {
                  const next = [...values];
                  next[i] = Number(e.target.value);
                  onChange(next, CUSTOM_PRESET);
                }}
                className="h-1.5 min-w-0 flex-1 cursor-pointer accent-blue-500"
              />
              <span className="w-7 shrink-0 text-right tabular-nums" data-testid={`emotion-value-${i + 1}`}>
                {value.toFixed(1)}
              </span>
            </label>
          );
        })}
      </div>
    </div>
  );
}
