// Runs in the real web view: exercises window.nivra against the test's own
// operations and reports what it saw through Report, the last call.
const { App } = window.nivra.app;
const { on } = window.nivra.events;

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value === undefined ? "undefined" : value }),
    (reason) => ({ rejected: reason, type: typeof reason }),
  );

const report = {};
try {
  report.echo = await settle(App.Echo(1, "two", [3, null], { four: 4 }));
  report.failure = await settle(App.FailWithWrongPassword());
  report.nothing = await settle(App.Nothing());
  report.parsing = await settle(App.Strict("not a number"));

  // An Emit call answers after its event was posted to the page, so the
  // event has been delivered (or dropped) by the time the call resolves.
  await App.Emit("tick", "before anyone listened");
  const heard = { removed: [], kept: [] };
  const offRemoved = on("tick", (p) => heard.removed.push(p));
  on("tick", (p) => heard.kept.push(p));
  await App.Emit("tick", "first");
  offRemoved();
  await App.Emit("tick", { n: 2 });
  report.events = heard;

  // Release counts the calls it found waiting: one means the held call was
  // still running on its own thread while Release ran on another.
  const held = settle(App.Hold());
  let released = 0;
  while (released === 0) released = await App.Release();
  report.overlap = { released, held: await held };

  // Stored files' content, as the viewer loads it.
  const part = await fetch("/files/1/content", { headers: { Range: "bytes=2-5" } });
  const whole = await fetch("/files/1/content");
  const image = new Image();
  image.src = "/files/3/content";
  report.content = {
    part: { status: part.status, range: part.headers.get("Content-Range"), body: await part.text() },
    whole: { status: whole.status, body: await whole.text(), sandbox: whole.headers.get("Content-Security-Policy") },
    broken: await fetch("/files/2/content").then(
      (r) => r.text().then((t) => `read ${t.length}`),
      () => "failed",
    ).catch(() => "failed"),
    missing: (await fetch("/files/9/content")).status,
    imageWidth: await image.decode().then(() => image.naturalWidth, () => "not decoded"),
    // Players read media from the window's media server, not the page's
    // scheme; a looping player never buffers it in a file.
    video: await new Promise((resolve) => {
      const video = document.createElement("video");
      video.muted = true;
      video.loop = true;
      video.addEventListener("error", () => resolve({ error: video.error && video.error.code }));
      video.addEventListener("canplay", () => {
        const duration = Math.round(video.duration);
        video.addEventListener("seeked", () => resolve({ duration, at: Math.round(video.currentTime) }), { once: true });
        video.currentTime = 3;
      }, { once: true });
      video.src = `${window.__nivraMediaBase}/files/4/content`;
      document.body.append(video);
      window.probeVideo = video;
    }),
    // The page may load media from there, but not read it.
    mediaRead: await fetch(`${window.__nivraMediaBase}/files/1/content`).then(() => "read", () => "refused"),
    mediaBase: window.__nivraMediaBase,
    cannotOpen: await new Promise((resolve) => {
      const before = location.href;
      location.href = "/files/1/content";
      setTimeout(() => resolve(location.href === before), 300);
    }),
  };

  report.cannotLeave = await new Promise((resolve) => {
    // Refused navigations leave the document where it is.
    const before = location.href;
    location.href = "http://127.0.0.1:9/";
    setTimeout(() => resolve(location.href === before), 300);
  });
} catch (err) {
  report.error = String(err);
}
await App.Report(report);
document.getElementById("state").textContent = "done";
