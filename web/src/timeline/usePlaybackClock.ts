// The playback clock: while the timeline plays, each display frame moves the playhead on.
// Placeholder until the preview's clock lands here; the panel already calls it once.
export function usePlaybackClock(): void {}
