import { useEffect, useRef, useState } from "react";
import styled from "styled-components";

import { Failure } from "./PreviewParts";

// Audio or video played by the web view from the content URL, which answers
// ranges, so seeking reads only what is needed.
export function MediaPreview({ url, kind, name }: { url: string; kind: "audio" | "video"; name: string }) {
  const player = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [failed, setFailed] = useState(false);

  // A media element keeps its connection while it lives in memory; taking
  // the source away ends the stream as the viewer closes.
  useEffect(() => {
    const element = player.current;
    return () => {
      if (!element) return;
      element.pause();
      element.removeAttribute("src");
      element.load();
    };
  }, [url]);

  if (failed) return <Failure />;
  const common = {
    ref: player,
    src: url,
    controls: true,
    preload: "metadata",
    // The desktop web view keeps a copy of a stream that plays through in a
    // file under /var/tmp; a looping player never does.
    loop: true,
    "aria-label": name,
    onError: () => setFailed(true),
  } as const;
  return kind === "video" ? <Video {...common} /> : <Audio {...common} />;
}

// As large as the stage allows, even for a small clip.
const Video = styled.video`
  display: block;
  width: 100%;
  height: 100%;
  object-fit: contain;
  background: ${({ theme }) => theme.viewer.bar};
`;

const Audio = styled.audio`
  display: block;
  width: min(36rem, 100%);
  margin: auto;
`;
