import { useEffect, useState } from "react";
import styled from "styled-components";

import { fetchContent } from "./fetchContent";
import { Failure, Note } from "./PreviewParts";
import * as texts from "./texts";

// A raster image straight from the content URL.
export function ImagePreview({ url, name }: { url: string; name: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <Failure />;
  return <Picture src={url} alt={name} onError={() => setFailed(true)} />;
}

// Bigger than any drawing worth showing; past it the file is not read.
const svgLimit = 16 * 1024 * 1024;

// An SVG is a document that may hold scripts. Its bytes become a Blob of
// the image type, shown only through <img>, which draws an SVG but never
// runs its scripts or loads what it links to.
export function SvgPreview({ url, name }: { url: string; name: string }) {
  const [picture, setPicture] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    const abort = new AbortController();
    let made: string | null = null;
    fetchContent(url, svgLimit, abort.signal)
      .then(({ bytes, cut }) => {
        if (cut) throw new Error("the drawing is too large");
        made = URL.createObjectURL(new Blob([bytes], { type: "image/svg+xml" }));
        setPicture(made);
      })
      .catch(() => !abort.signal.aborted && setFailed(true));
    return () => {
      abort.abort();
      if (made !== null) URL.revokeObjectURL(made);
    };
  }, [url]);

  if (failed) return <Failure />;
  if (picture === null) return <Note>{texts.loading}</Note>;
  return <Picture src={picture} alt={name} onError={() => setFailed(true)} />;
}

const Picture = styled.img`
  display: block;
  max-width: 100%;
  max-height: 100%;
  margin: auto;
  object-fit: contain;
`;
