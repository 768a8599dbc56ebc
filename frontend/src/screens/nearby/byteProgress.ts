// The bytes of a batch as the receiver reports them, and what the Receive
// step makes of them: how far it is, how fast it goes, how long it has left
// and which file is arriving.
import type { FileBytes } from "../../bridge";
import { formatFileSize } from "../../lib/formatFileSize";

// The rate is taken over this much of the latest reports, so that it follows
// a change of speed within seconds and does not jump with each report.
export const rateWindowMs = 5000;
// Less than this of reports gives no rate yet.
const minRateSpanMs = 500;

interface Sample {
  at: number;
  bytes: number;
}

export interface ByteProgress {
  sessionId: string;
  bytes: number;
  // The file shown as arriving. With several uploads at once it stays until
  // it is stored or failed, rather than flicking between them.
  fileId: string | null;
  samples: Sample[];
}

export function startBytes(sessionId: string): ByteProgress {
  return { sessionId, bytes: 0, fileId: null, samples: [] };
}

export function addReport(state: ByteProgress, report: FileBytes, at: number, done: ReadonlySet<string>): ByteProgress {
  const bytes = Math.max(state.bytes, report.batchBytes);
  const samples = [...state.samples.filter((sample) => at - sample.at <= rateWindowMs), { at, bytes }];
  return { ...state, bytes, fileId: keepArriving(state.fileId, report.fileId, done), samples };
}

// A file that has begun, known before its first report (or without one, for
// a file that fits between two reports).
export function addStarted(state: ByteProgress, fileId: string, done: ReadonlySet<string>): ByteProgress {
  return { ...state, fileId: keepArriving(state.fileId, fileId, done) };
}

function keepArriving(shown: string | null, reported: string, done: ReadonlySet<string>): string | null {
  if (done.has(reported)) return shown !== null && !done.has(shown) ? shown : null;
  return shown !== null && !done.has(shown) ? shown : reported;
}

export interface Figures {
  bytes: number;
  total: number;
  percent: number;
  // Bytes a second; null until there is enough to tell.
  rate: number | null;
  secondsLeft: number | null;
}

// `storedBytes` is the size of the files stored so far, which may be ahead
// of the last report. A rate counts the time since the first sample of the
// window up to `now`, so that it falls while no report comes.
export function figures(state: ByteProgress, storedBytes: number, total: number, now: number): Figures {
  const bytes = Math.min(total, Math.max(state.bytes, storedBytes));
  const percent = total > 0 ? Math.floor((bytes * 100) / total) : 0;
  const first = state.samples.find((sample) => now - sample.at <= rateWindowMs);
  const last = state.samples[state.samples.length - 1] as Sample | undefined;
  let rate: number | null = null;
  if (first && last && now - first.at >= minRateSpanMs && last.bytes > first.bytes) {
    rate = ((last.bytes - first.bytes) * 1000) / (now - first.at);
  }
  const secondsLeft = rate !== null ? Math.ceil((total - bytes) / rate) : null;
  return { bytes, total, percent, rate, secondsLeft };
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatFileSize(Math.round(bytesPerSecond))}/s`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return `${seconds} s left`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  const rest = minutes % 60;
  return `${Math.floor(minutes / 60)} h${rest ? ` ${rest} min` : ""} left`;
}
