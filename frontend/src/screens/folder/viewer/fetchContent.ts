// Reads at most `limit` bytes of a file's content from the page's origin.
// The backend answers a range when asked for one; should it send the whole
// file instead, reading stops at the limit all the same. `cut` tells whether
// the file holds more than was read.
export interface Fetched {
  bytes: Uint8Array<ArrayBuffer>;
  cut: boolean;
}

export async function fetchContent(url: string, limit: number, signal: AbortSignal): Promise<Fetched> {
  const response = await fetch(url, {
    headers: { Range: `bytes=0-${limit - 1}` },
    cache: "no-store",
    credentials: "same-origin",
    signal,
  });
  if (response.status === 416) return { bytes: new Uint8Array(0), cut: false };
  if (!response.ok || response.body === null) throw new Error(`the content answered ${response.status}`);
  const total = totalSize(response);
  const chunks: Uint8Array[] = [];
  let read = 0;
  let more = false;
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const room = limit - read;
    if (value.length > room) {
      chunks.push(value.subarray(0, room));
      read = limit;
      more = true;
      await reader.cancel();
      break;
    }
    chunks.push(value);
    read += value.length;
  }
  const bytes = new Uint8Array(read);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { bytes, cut: more || (total !== null && total > read) };
}

// The whole file's size from a 206's Content-Range, or a 200's length.
function totalSize(response: Response): number | null {
  const range = response.headers.get("Content-Range");
  const match = range ? /\/(\d+)\s*$/.exec(range) : null;
  if (match) return Number(match[1]);
  if (response.status === 200) {
    const length = response.headers.get("Content-Length");
    return length !== null && /^\d+$/.test(length) ? Number(length) : null;
  }
  return null;
}
