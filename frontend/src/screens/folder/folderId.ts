// The folder a "/folder/:folderId" path names: the parameter's leading
// decimal digits. No digits, and 0, name no folder; so does a number too
// large to be passed on exactly, which would otherwise name some other one.
export function folderIdFrom(parameter: string | undefined): number | null {
  const digits = /^\d+/.exec(parameter ?? "")?.[0];
  if (digits === undefined) return null;
  const id = Number(digits);
  return id === 0 || !Number.isSafeInteger(id) ? null : id;
}
