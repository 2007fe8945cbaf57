// "语音生成控制台": one shot's line, its speaker, server, workflow, track and emotion, voiced by
// the core on "生成语音". It opens with what the core answers for the shot (its dialogue, its
// stored weights and their preset, the default speaker) and the core's lists; the line runs on
// as a task after the console has closed.
import { useEffect, useState, type ReactNode } from "react";
import { Loader2 } from "lucide-react";
import { Button, Dialog, Select, Textarea } from "../ui/primitives";
import { EmotionControls } from "./EmotionControls";
import { SpeakerPicker } from "./SpeakerPicker";
import type { Shot } from "./storyboardMirror";
import { VoiceResult } from "./VoiceResult";
import { CUSTOM_PRESET, generateLine, useConsoleOpening, useSpeakable, useVoiceRunning, type ConsoleOpening } from "./voiceApi";

function Field({ label, htmlFor, children }: { label: string; htmlFor: string; children: ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <label htmlFor={htmlFor} className="text-xs font-medium text-muted-foreground">
        {label}
      </label>
      {children}
    </div>
  );
}

function DisabledList({ id, text }: { id: string; text: string }) {
  return (
    <select
      id={id}
      value=""
      disabled
      className="h-9 w-full rounded-md border border-input bg-background px-3 text-sm text-muted-foreground disabled:opacity-50"
    >
      <option value="" disabled>
        {text}
      </option>
    </select>
  );
}

export interface VoiceConsoleProps {
  chapterId: string;
  /** The shot the console is open for; null: closed. */
  shot: Shot | null;
  /** The workflow last chosen in the console while the storyboard stays open. */
  workflowId: string | null;
  onWorkflowChange: (workflowId: string) => void;
  onClose: () => void;
}

export function VoiceConsole({ chapterId, shot, workflowId, onWorkflowChange, onClose }: VoiceConsoleProps) {
  const opening = useConsoleOpening(chapterId, shot?.id ?? null);
  const open = shot !== null && opening !== "failed";
  // A console that cannot open (its reason was shown) leaves the screen's state too.
  useEffect(() => {
    if (opening === "failed") onClose();
  }, [opening, onClose]);
  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title="语音生成控制台"
      description="调整对白和情感参数以生成语音"
      className="sm:max-w-3xl"
    >
      {shot && opening && opening !== "failed" ? (
        <ConsoleBody
          key={shot.id}
          chapterId={chapterId}
          shot={shot}
          opening={opening}
          rememberedWorkflow={workflowId}
          onWorkflowChange={onWorkflowChange}
          onClose={onClose}
        />
      ) : (
        <div className="flex h-40 items-center justify-center text-muted-foreground" data-testid="voice-console-loading">
          <Loader2 className="h-5 w-5 animate-spin" />
        </div>
      )}
    </Dialog>
  );
}

interface ConsoleBodyProps {
  chapterId: string;
  shot: Shot;
  opening: ConsoleOpening;
  rememberedWorkflow: string | null;
  onWorkflowChange: (workflowId: string) => void;
  onClose: () => void;
}

function ConsoleBody({ chapterId, shot, opening, rememberedWorkflow, onWorkflowChange, onClose }: ConsoleBodyProps) {
  const { state, options } = opening;
  const { servers, workflows, tracks, characters, presets } = options;
  const [serverId, setServerId] = useState(() =>
    options.defaultServerId && servers.some((s) => s.id === options.defaultServerId) ? options.defaultServerId : "",
  );
  const [workflowId, setWorkflowId] = useState(() =>
    rememberedWorkflow && workflows.some((w) => w.id === rememberedWorkflow) ? rememberedWorkflow : (workflows[0]?.id ?? ""),
  );
  const [trackId, setTrackId] = useState(() => tracks[0]?.id ?? "");
  const [speakerId, setSpeakerId] = useState<string | null>(state.speakerId);
  const [text, setText] = useState(state.text);
  const [values, setValues] = useState<number[]>(() => [...state.emotion.values]);
  const [preset, setPreset] = useState(state.preset);
  const [sending, setSending] = useState(false);
  const running = useVoiceRunning(shot.id);
  const speakable = useSpeakable(text, { text: state.text, speakable: state.speakable });
  const busy = running || sending;
  // The shot's audio as it is now (a line that finished while the console is open shows at once).
  const audioUrl = shot.audioUrl || null;

  const send = async () => {
    setSending(true);
    const accepted = await generateLine({
      chapterId,
      shotId: shot.id,
      text,
      characterId: speakerId,
      emotion: preset === CUSTOM_PRESET ? { values } : { values, preset },
      // Without audio workflows the core speaks with its built-in graph.
      workflowId: workflowId || null,
      configId: serverId || null,
      trackId: trackId || null,
    });
    setSending(false);
    if (accepted) onClose();
  };

  return (
    // The buttons stay in view; the fields scroll above them in a short window (the height is
    // the dialog's 90vh less its padding and title).
    <div className="flex max-h-[calc(90vh-7.5rem)] flex-col gap-4" data-testid="voice-console">
      <div className="-mr-2 flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto pr-2">
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-[3fr_2fr_2fr]">
          <Field label="生成服务器" htmlFor="voice-server">
            {servers.length > 0 ? (
              <Select
                id="voice-server"
                value={serverId}
                onValueChange={setServerId}
                options={servers.map((s) => ({ value: s.id, label: `${s.name} (${s.baseUrl})` }))}
                placeholder="选择生成服务器"
              />
            ) : (
              <DisabledList id="voice-server" text="未配置 ComfyUI 服务器" />
            )}
          </Field>
          <Field label="生成工作流" htmlFor="voice-workflow">
            {workflows.length > 0 ? (
              <Select
                id="voice-workflow"
                value={workflowId}
                onValueChange={(id) => {
                  setWorkflowId(id);
                  onWorkflowChange(id);
                }}
                options={workflows.map((w) => ({ value: w.id, label: w.name }))}
                placeholder="选择工作流"
              />
            ) : (
              // The plugin market's "去安装" joins this text once the market has a screen to open.
              <div id="voice-workflow" className="flex h-9 items-center text-sm text-muted-foreground" data-testid="no-audio-workflow">
                未检测到音频插件
              </div>
            )}
          </Field>
          <Field label="目标轨道" htmlFor="voice-track">
            {tracks.length > 0 ? (
              <Select
                id="voice-track"
                value={trackId}
                onValueChange={setTrackId}
                options={tracks.map((t) => ({ value: t.id, label: t.name }))}
                placeholder="选择音频轨道"
              />
            ) : (
              <DisabledList id="voice-track" text="无可用音频轨道" />
            )}
          </Field>
        </div>

        <Field label="说话角色" htmlFor="voice-speaker">
          <SpeakerPicker id="voice-speaker" characters={characters} value={speakerId} onChange={setSpeakerId} />
        </Field>

        <Field label="对白内容" htmlFor="voice-text">
          <Textarea
            id="voice-text"
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder="在此输入对白..."
            rows={2}
            className="resize-none"
          />
        </Field>

        <EmotionControls
          presets={presets}
          values={values}
          preset={preset}
          onChange={(next, name) => {
            setValues(next);
            setPreset(name);
          }}
        />

        {audioUrl && <VoiceResult audioUrl={audioUrl} duration={shot.audioDuration} />}
      </div>

      <div className="flex shrink-0 flex-col-reverse gap-2 sm:flex-row sm:justify-end">
        <Button variant="outline" onClick={onClose}>
          取消
        </Button>
        <Button onClick={() => void send()} disabled={busy || !speakable}>
          {busy && <Loader2 className="animate-spin" />}
          {busy ? "生成中..." : "生成语音"}
        </Button>
      </div>
    </div>
  );
}
