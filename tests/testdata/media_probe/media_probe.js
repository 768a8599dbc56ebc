// Runs in the real web view: opens every stored sample the test lists, as the
// viewer would (pictures from the page's scheme, audio and video from the
// media server), and reports how far each got.
const { App } = window.nivra.app;

// Generous, and only for a sample that never answers at all: every other
// outcome ends the wait at once.
const kGiveUpMs = 60000;

function play(kind, url) {
  return new Promise((resolve) => {
    const media = document.createElement(kind);
    media.muted = true;
    media.preload = "auto";
    const timer = setTimeout(() => resolve({ error: "no answer", readyState: media.readyState }), kGiveUpMs);
    const done = (outcome) => {
      clearTimeout(timer);
      media.remove();
      resolve(outcome);
    };
    media.addEventListener("error", () => done({ error: media.error ? media.error.code : "unknown" }));
    // loadeddata: the first frame (or samples) decoded, readyState >= 2;
    // then played until time goes by. The page may run late on a busy
    // machine and the sample reach its end between two timeupdates, so the
    // end counts as well: currentTime is the length then.
    let readyState = 0;
    const settle = () => {
      if (readyState < 2 || !(media.currentTime > 0 || media.ended)) return;
      done({
        readyState,
        duration: Number.isFinite(media.duration) ? media.duration : String(media.duration),
        played: media.currentTime,
        ended: media.ended,
        width: media.videoWidth || 0,
      });
    };
    media.addEventListener(
      "loadeddata",
      () => {
        readyState = media.readyState;
        media.play().catch((e) => done({ error: `play: ${e}` }));
      },
      { once: true },
    );
    media.addEventListener("timeupdate", settle);
    media.addEventListener("ended", settle);
    media.src = url;
    document.body.append(media);
  });
}

function show(url) {
  const image = new Image();
  image.src = url;
  return image.decode().then(
    () => ({ width: image.naturalWidth }),
    () => ({ error: "not decoded" }),
  );
}

const report = {};
try {
  for (const { id, name, kind } of await App.Samples()) {
    const path = `/files/${id}/content`;
    report[name] = kind === "image" ? await show(path) : await play(kind, `${window.__nivraMediaBase}${path}`);
  }
} catch (e) {
  report.threw = String(e);
}
await App.Report(report);
