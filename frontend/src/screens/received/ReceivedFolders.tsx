// Stand-in until the folder list is built: the route and its place in the
// layout exist, so the sidebar and the guards can be used and tested.
export function ReceivedFolders() {
  return <h2>Received</h2>;
}
