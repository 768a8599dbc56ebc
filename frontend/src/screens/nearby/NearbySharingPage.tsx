import { useServer } from "../../server/ServerProvider";

// Stand-in until the nearby-sharing steps are built. It can already start
// the server through the page's one controller, so leaving the screen and
// locking can be tried with a server that really runs.
export function NearbySharingPage() {
  const { isRunning, startServer } = useServer();
  return (
    <>
      <h2>Nearby Sharing</h2>
      {isRunning ? (
        <p>The server is running.</p>
      ) : (
        <button type="button" onClick={() => void startServer()}>
          GET STARTED
        </button>
      )}
    </>
  );
}
