const units = ["B", "KB", "MB", "GB", "TB", "PB"];

// Sizes in powers of 1024 with at most two decimals: 1536 is "1.5 KB".
// Counts beyond petabytes stay in PB, which no real file reaches.
export function formatFileSize(bytes: number): string {
  if (bytes === 0) return "0 B";
  let i = 0;
  while (i < units.length - 1 && bytes >= 1024 ** (i + 1)) i++;
  const value = Math.round((bytes / 1024 ** i) * 100) / 100;
  return `${value} ${units[i]}`;
}
