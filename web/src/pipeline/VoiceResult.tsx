// "已生成音频": the shot's voiced line, played from the bridge's /media route.
import { useEffect, useRef, useState } from "react";
import { Pause, Play } from "lucide-react";
import { log } from "../bridge/log";
import { fileNameOf } from "../assets/localMedia";
import { loadLocalAudio } from "../assets/localAudio";
import { Button } from "../ui/primitives";

export function VoiceResult({ audioUrl, duration }: { audioUrl: string; duration?: number }) {
  const player = useRef<HTMLAudioElement>(null);
  const [playing, setPlaying] = useState(false);
  const src = loadLocalAudio(audioUrl).src;

  // Another file stops what plays.
  useEffect(() => setPlaying(false), [src]);

  const toggle = () => {
    const audio = player.current;
    if (!audio) return;
    if (!audio.paused) {
      audio.pause();
      return;
    }
    audio.play().catch((err) => {
      log.error("[VoiceConsole] the voiced line cannot play:", err);
      setPlaying(false);
    });
  };

  return (
    <div className="flex items-center gap-2 rounded-md border border-green-900/70 bg-green-950/30 p-2" data-testid="voice-result">
      <Button
        variant="ghost"
        size="icon"
        className="h-8 w-8"
        title={playing ? "暂停" : "播放"}
        aria-label={playing ? "暂停" : "播放"}
        onClick={toggle}
      >
        {playing ? <Pause /> : <Play />}
      </Button>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-xs font-medium text-green-300">已生成音频</span>
        <span className="truncate text-[11px] text-muted-foreground">
          {fileNameOf(audioUrl)}
          {duration ? ` · ${duration.toFixed(1)}s` : ""}
        </span>
      </div>
      <audio
        ref={player}
        src={src}
        preload="metadata"
        data-testid="voice-result-player"
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onEnded={() => setPlaying(false)}
      />
    </div>
  );
}
