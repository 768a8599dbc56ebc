import { type ReactNode, useEffect, useRef, useState } from "react";
import styled from "styled-components";

import { makeThumbnail } from "./makeThumbnail";
import { contentUrl } from "./previewKind";
import { createTaskQueue, type TaskQueue } from "./taskQueue";

// A folder may hold a thousand photos: each decode of a full photo costs a
// core and its memory, so only a few run at once, and only for rows that
// come into view.
const sharedQueue = createTaskQueue(3);
const sidePx = 48;

export interface ThumbnailSource {
  make(fileId: number): Promise<string>;
  queue: TaskQueue;
}

const defaultSource: ThumbnailSource = {
  make: (fileId) => makeThumbnail(contentUrl(fileId), sidePx),
  queue: sharedQueue,
};

// The small picture of an image file in place of its icon; the icon while
// the row has not been seen, while the picture is made, and when it fails.
export function Thumbnail({
  fileId,
  fallback,
  source = defaultSource,
}: {
  fileId: number;
  fallback: ReactNode;
  source?: ThumbnailSource;
}) {
  const spot = useRef<HTMLSpanElement>(null);
  const [picture, setPicture] = useState<string | null>(null);

  useEffect(() => {
    const element = spot.current;
    if (!element || typeof IntersectionObserver === "undefined") return;
    let alive = true;
    let takeBack: (() => void) | null = null;
    const observer = new IntersectionObserver(
      (entries) => {
        const visible = entries.some((entry) => entry.isIntersecting);
        if (visible && takeBack === null) {
          takeBack = source.queue.add(async () => {
            if (!alive) return;
            observer.disconnect();
            try {
              const made = await source.make(fileId);
              if (alive) setPicture(made);
            } catch {
              // The icon stays; the viewer tells what is wrong with the file.
            }
          });
        } else if (!visible && takeBack !== null) {
          // Scrolled past before its turn: its place goes to rows in view.
          takeBack();
          takeBack = null;
        }
      },
      { rootMargin: "100px" },
    );
    observer.observe(element);
    return () => {
      alive = false;
      takeBack?.();
      observer.disconnect();
    };
  }, [fileId, source]);

  return (
    <Spot ref={spot} aria-hidden="true">
      {picture === null ? fallback : <Picture src={picture} alt="" />}
    </Spot>
  );
}

const Spot = styled.span`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  width: 100%;
  height: 100%;
`;

const Picture = styled.img`
  width: 24px;
  height: 24px;
  border-radius: ${({ theme }) => theme.borderRadius.xsmall};
  object-fit: cover;
`;
