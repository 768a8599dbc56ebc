import { useEffect, useRef } from "react";

import { type BridgeEvents, type EventName, subscribe } from "../../bridge";

// Listens to one backend event for as long as the component is shown. The
// subscription is made once; each delivery runs the handler of the latest
// render, so it sees the state as it is at the moment of the event.
export function useBridgeEvent<E extends EventName>(name: E, handler: (payload: BridgeEvents[E]) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => subscribe(name, (payload) => latest.current(payload)), [name]);
}
