// Stand-in until the file list of a folder is built.
export function FolderFiles() {
  return <h2>Folder</h2>;
}
