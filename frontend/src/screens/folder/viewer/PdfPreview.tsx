import { useCallback, useEffect, useRef, useState } from "react";
import styled from "styled-components";

import { space } from "../../../theme";
import { fitScale, zoomedIn, zoomedOut } from "./pdfZoom";
import { Failure, Note } from "./PreviewParts";
import * as texts from "./texts";

type PdfModule = typeof import("pdfjs-dist/legacy/build/pdf.mjs");
type PdfDocument = Awaited<ReturnType<PdfModule["getDocument"]>["promise"]>;

// The renderer is large; it is loaded the first time a PDF is opened. Its
// worker is a file of the page's own, under /assets/. The legacy build runs
// on the older engine of the desktop's web view.
let loadedPdf: Promise<PdfModule> | null = null;
function pdfModule(): Promise<PdfModule> {
  loadedPdf ??= Promise.all([
    import("pdfjs-dist/legacy/build/pdf.mjs"),
    import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url"),
  ]).then(([pdf, worker]) => {
    pdf.GlobalWorkerOptions.workerSrc = worker.default;
    return pdf;
  });
  return loadedPdf;
}

const scrollBarRoom = 16;

// Every page of a PDF drawn into canvases in the page: no plug-in, no
// frame, and no script the document holds is ever run. The file is read in
// ranges, as pages need them.
export function PdfPreview({ url }: { url: string }) {
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [failed, setFailed] = useState(false);
  // Null until the first page is measured against the view.
  const [scale, setScale] = useState<number | null>(null);
  const [fitted, setFitted] = useState<number | null>(null);
  const pages = useRef<HTMLDivElement>(null);
  const fail = useCallback(() => setFailed(true), []);

  useEffect(() => {
    let alive = true;
    let task: ReturnType<PdfModule["getDocument"]> | null = null;
    pdfModule()
      .then((pdf) => {
        if (!alive) return;
        task = pdf.getDocument({
          url,
          isEvalSupported: false,
          disableAutoFetch: true,
          disableStream: true,
          rangeChunkSize: 256 * 1024,
          enableXfa: false,
          withCredentials: false,
        });
        return task.promise.then((loaded) => alive && setDoc(loaded));
      })
      .catch((err: unknown) => {
        console.warn("PDF preview failed:", err);
        if (alive) setFailed(true);
      });
    return () => {
      alive = false;
      void task?.destroy();
    };
  }, [url]);

  // The document opens at the width of the view, as the first page has it.
  useEffect(() => {
    if (doc === null) return;
    let alive = true;
    doc
      .getPage(1)
      .then((page) => {
        if (!alive) return;
        // Measured before any page is drawn: leave room for the scroll bar
        // the pages will bring.
        const room = (pages.current?.clientWidth ?? 0) - scrollBarRoom;
        const fit = fitScale(room, page.getViewport({ scale: 1 }).width);
        setFitted(fit);
        setScale(fit);
      })
      .catch((err: unknown) => {
        console.warn("PDF preview failed:", err);
        if (alive) setFailed(true);
      });
    return () => {
      alive = false;
    };
  }, [doc]);

  if (failed) return <Failure />;
  if (doc === null) return <Note>{texts.loading}</Note>;
  const larger = scale === null ? null : zoomedIn(scale);
  const smaller = scale === null ? null : zoomedOut(scale);
  return (
    <Pages ref={pages}>
      <Tools>
        <span data-testid="pdf-pages">{texts.pageCount(doc.numPages)}</span>
        <ToolButton type="button" aria-label="Zoom out" disabled={smaller === null} onClick={() => setScale(smaller)}>
          −
        </ToolButton>
        <span data-testid="pdf-zoom">{scale === null ? "" : `${Math.round(scale * 100)}%`}</span>
        <ToolButton type="button" aria-label="Zoom in" disabled={larger === null} onClick={() => setScale(larger)}>
          +
        </ToolButton>
        <ToolButton type="button" disabled={scale === null || scale === fitted} onClick={() => setScale(fitted)}>
          {texts.fitWidth}
        </ToolButton>
      </Tools>
      {scale !== null &&
        Array.from({ length: doc.numPages }, (_, i) => (
          <PdfPage key={i} doc={doc} number={i + 1} scale={scale} onFailure={fail} />
        ))}
    </Pages>
  );
}

function PdfPage({
  doc,
  number,
  scale,
  onFailure,
}: {
  doc: PdfDocument;
  number: number;
  scale: number;
  onFailure: () => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const target = canvas.current;
    if (!target) return;
    let render: { cancel(): void; promise: Promise<void> } | null = null;
    let observer: IntersectionObserver | null = null;
    let alive = true;
    doc
      .getPage(number)
      .then((page) => {
        if (!alive) return;
        const viewport = page.getViewport({ scale });
        // The page takes its place at once; it is drawn when it comes near
        // the view, so a long document costs only the pages looked at.
        target.style.width = `${Math.floor(viewport.width)}px`;
        target.style.height = `${Math.floor(viewport.height)}px`;
        const draw = () => {
          const ratio = window.devicePixelRatio || 1;
          target.width = Math.floor(viewport.width * ratio);
          target.height = Math.floor(viewport.height * ratio);
          const context = target.getContext("2d");
          if (!context) throw new Error("no canvas");
          render = page.render({
            canvasContext: context,
            viewport,
            transform: ratio === 1 ? undefined : [ratio, 0, 0, ratio, 0, 0],
          });
          render.promise.catch(failed);
        };
        if (typeof IntersectionObserver === "undefined") return draw();
        observer = new IntersectionObserver(
          (entries) => {
            if (!alive || render !== null || !entries.some((entry) => entry.isIntersecting)) return;
            observer?.disconnect();
            draw();
          },
          { rootMargin: "600px" },
        );
        observer.observe(target);
      })
      .catch(failed);
    function failed(err: unknown) {
      if (!alive || (err instanceof Error && err.name === "RenderingCancelledException")) return;
      console.warn("PDF page failed:", err);
      onFailure();
    }
    return () => {
      alive = false;
      observer?.disconnect();
      render?.cancel();
    };
  }, [doc, number, scale, onFailure]);

  return <Canvas ref={canvas} aria-label={`Page ${number}`} />;
}

const Pages = styled.div`
  display: flex;
  flex-direction: column;
  align-items: center;
  gap: ${({ theme }) => theme.spacing.md};
  width: 100%;
`;

const Tools = styled.div`
  position: sticky;
  top: 0;
  z-index: 1;
  display: flex;
  align-items: center;
  gap: ${({ theme }) => theme.spacing.sm};
  padding: ${({ theme }) => theme.spacing.sm} ${({ theme }) => theme.spacing.md};
  background: ${({ theme }) => theme.viewer.bar};
  color: ${({ theme }) => theme.viewer.text};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  font-size: ${({ theme }) => theme.fontSizes.small};
`;

const ToolButton = styled.button`
  min-width: 2rem;
  padding: ${space("xs", "sm")};
  border: none;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme }) => theme.viewer.button};
  color: ${({ theme }) => theme.viewer.text};
  font: inherit;
  cursor: pointer;

  &:disabled {
    opacity: 0.4;
    cursor: default;
  }
`;

const Canvas = styled.canvas`
  display: block;
  background: ${({ theme }) => theme.viewer.page};
  box-shadow: 0 2px 8px ${({ theme }) => theme.viewer.shadow};
`;
