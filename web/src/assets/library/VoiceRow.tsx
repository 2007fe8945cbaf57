// "参考音频 (声音克隆)": the character's reference voice, uploaded into the project, played from
// /media, removed with the delete button.
import { useEffect, useRef, useState } from "react";
import { Loader2, Pause, Play, Trash2, Upload } from "lucide-react";
import { log } from "../../bridge/log";
import { Button } from "../../ui/primitives";
import { loadLocalAudio } from "../localAudio";

export interface VoiceRowProps {
  audioUrl: string;
  audioFilename: string;
  uploading: boolean;
  onUpload: (file: File) => void;
  onDelete: () => void;
}

export function VoiceRow({ audioUrl, audioFilename, uploading, onUpload, onDelete }: VoiceRowProps) {
  const input = useRef<HTMLInputElement>(null);
  const player = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);

  // Another file (or none) stops what plays.
  useEffect(() => {
    return () => {
      player.current?.pause();
      player.current = null;
      setPlaying(false);
    };
  }, [audioUrl]);

  const toggle = () => {
    if (playing) {
      player.current?.pause();
      return;
    }
    if (!player.current) {
      const audio = new Audio(loadLocalAudio(audioUrl).src);
      audio.onplay = () => setPlaying(true);
      audio.onpause = () => setPlaying(false);
      audio.onended = () => setPlaying(false);
      player.current = audio;
    }
    player.current.play().catch((err) => {
      log.error("[AssetEditor] reference voice cannot play:", err);
      setPlaying(false);
    });
  };

  return (
    <div className="flex flex-col gap-1.5 rounded-md border border-border p-2" data-testid="voice-row">
      <span className="text-xs font-medium">参考音频 (声音克隆)</span>
      <span className="text-[11px] text-muted-foreground">上传一段该角色的语音作为参考 (MP3/WAV)</span>
      {audioUrl ? (
        <div className="flex items-center gap-1">
          <Button variant="ghost" size="icon" className="h-7 w-7" title={playing ? "暂停" : "播放"} aria-label={playing ? "暂停" : "播放"} onClick={toggle}>
            {playing ? <Pause /> : <Play />}
          </Button>
          <span className="min-w-0 flex-1 truncate text-xs" data-testid="voice-label">
            {audioFilename || "参考音频.mp3"}
          </span>
          <Button variant="ghost" size="icon" className="h-7 w-7 text-red-400" title="删除参考音频" aria-label="删除参考音频" onClick={onDelete}>
            <Trash2 />
          </Button>
        </div>
      ) : null}
      <Button variant="outline" size="sm" disabled={uploading} onClick={() => input.current?.click()}>
        {uploading ? <Loader2 className="animate-spin" /> : <Upload />}
        上传音频
      </Button>
      <input
        ref={input}
        type="file"
        accept="audio/*"
        hidden
        data-testid="voice-input"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) onUpload(f);
        }}
      />
    </div>
  );
}
