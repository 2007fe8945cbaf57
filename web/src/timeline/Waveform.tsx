// An audio clip's waveform, drawn on a canvas at the display's pixel ratio.
import { memo, useEffect, useRef } from "react";
import { barCount, drawWaveform, waveformBars } from "./waveform";
import { usePeaks } from "./mediaFacts";

interface WaveformProps {
  src: string;
  /** The clip's width in pixels (as stored, not while a drag stretches it). */
  width: number;
  height: number;
  /** Seconds of the source the clip plays. */
  seconds: number;
}

export const Waveform = memo(function Waveform({ src, width, height, seconds }: WaveformProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const answer = usePeaks(src, barCount(width), seconds);

  useEffect(() => {
    const el = canvas.current;
    if (!el || !answer) return;
    const bars = waveformBars(answer.peaks, height, seconds, answer.duration > 0 ? answer.duration : null);
    // Bars are laid out for the width they were asked for; a newer width stretches them until its answer comes.
    const drawnWidth = answer.peaks.length * 2;
    drawWaveform(el, bars, drawnWidth, height, window.devicePixelRatio || 1, "rgba(255,255,255,0.75)");
  }, [answer, height, seconds]);

  return (
    <canvas
      ref={canvas}
      className="pointer-events-none absolute inset-0 h-full w-full"
      data-testid="clip-waveform"
      data-bars={answer?.peaks.length ?? 0}
    />
  );
});
