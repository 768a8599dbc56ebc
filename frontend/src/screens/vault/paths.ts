// The folder that holds `path`: everything before its last separator. The
// backend writes native paths, so either separator may be the last one.
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? path : path.slice(0, cut);
}
