// Sound files the browser tests hand to the program: small mono 16-bit PCM WAVs.

/** A mono 16-bit WAV of `seconds` at `rate`, each sample from `sampleAt` (silence without it). */
export function monoWav(seconds: number, rate: number, sampleAt: (i: number, count: number) => number = () => 0): Buffer {
  const count = Math.round(seconds * rate);
  const b = Buffer.alloc(44 + count * 2);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + count * 2, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write("data", 36);
  b.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; i++) b.writeInt16LE(Math.round(sampleAt(i, count)), 44 + i * 2);
  return b;
}

/** A 440 Hz sine of `amplitude` (of 32767) at `rate`, for `monoWav`. */
export const tone = (rate: number, amplitude: number) => (i: number) => amplitude * Math.sin((2 * Math.PI * 440 * i) / rate);
