// The playhead while the timeline plays. The interface owns the clock: every display frame moves
// the playhead by the real time that passed and tells the core, one call at a time, so a slow
// answer never piles calls up; when a call comes back the newest position goes next. The core
// decides where playing ends and says so by clearing `isPlaying`.

export interface ClockHost {
  /** Milliseconds, monotonic. */
  now(): number;
  requestFrame(cb: () => void): number;
  cancelFrame(id: number): void;
  /** Sends the playhead to the core. */
  send(seconds: number): Promise<unknown>;
  /** The locally advanced playhead while playing; null when stopped. */
  onPosition(seconds: number | null): void;
}

export interface PlaybackState {
  isPlaying: boolean;
  currentTime: number;
}

/** Positions sent and still possibly on their way back as store patches. */
const ECHOES_KEPT = 8;

export class PlaybackClock {
  private playing = false;
  private position = 0;
  private lastFrameAt = 0;
  private frame: number | null = null;
  private inFlight = false;
  private pending: number | null = null;
  private sent: number[] = [];
  private seen: number | null = null;

  constructor(private readonly host: ClockHost) {}

  get isRunning(): boolean {
    return this.playing;
  }

  /** Follows the store: starts and stops with `isPlaying`, and takes a playhead moved by others. */
  sync(state: PlaybackState): void {
    const seen = this.seen;
    this.seen = state.currentTime;
    if (!state.isPlaying) {
      this.stop();
      return;
    }
    if (!this.playing) {
      this.start(state.currentTime);
      return;
    }
    // A position this clock did not send was set by someone else (a scrub, an undo): go on from it.
    if (state.currentTime !== seen && !this.sent.includes(state.currentTime)) {
      this.position = state.currentTime;
      this.pending = null;
      this.host.onPosition(this.position);
    }
  }

  stop(): void {
    if (!this.playing) return;
    this.playing = false;
    this.pending = null;
    if (this.frame !== null) this.host.cancelFrame(this.frame);
    this.frame = null;
    this.host.onPosition(null);
  }

  private start(from: number): void {
    this.playing = true;
    this.position = Math.max(0, from);
    this.lastFrameAt = this.host.now();
    this.sent = [];
    this.host.onPosition(this.position);
    this.frame = this.host.requestFrame(() => this.tick());
  }

  private tick(): void {
    this.frame = null;
    if (!this.playing) return;
    const now = this.host.now();
    this.position += Math.max(0, now - this.lastFrameAt) / 1000;
    this.lastFrameAt = now;
    this.host.onPosition(this.position);
    this.push(this.position);
    this.frame = this.host.requestFrame(() => this.tick());
  }

  private push(seconds: number): void {
    if (this.inFlight) {
      this.pending = seconds;
      return;
    }
    this.inFlight = true;
    this.sent.push(seconds);
    if (this.sent.length > ECHOES_KEPT) this.sent.shift();
    const done = () => {
      this.inFlight = false;
      const next = this.pending;
      this.pending = null;
      if (this.playing && next !== null) this.push(next);
    };
    this.host.send(seconds).then(done, done);
  }
}
