// A small picture of an image file, made in memory: the full image is
// decoded from the content URL, drawn cropped to a square into a canvas, and
// only that canvas's few kilobytes are kept, as a data: URL. Nothing of it is
// written anywhere.
export async function makeThumbnail(url: string, side: number): Promise<string> {
  const image = new Image();
  image.decoding = "async";
  const loaded = new Promise<void>((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error("the image did not load"));
  });
  image.src = url;
  try {
    await loaded;
    const { naturalWidth: w, naturalHeight: h } = image;
    if (w === 0 || h === 0) throw new Error("the image is empty");
    const canvas = document.createElement("canvas");
    canvas.width = side;
    canvas.height = side;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no canvas");
    const crop = Math.min(w, h);
    context.imageSmoothingQuality = "high";
    context.drawImage(image, (w - crop) / 2, (h - crop) / 2, crop, crop, 0, 0, side, side);
    return canvas.toDataURL("image/jpeg", 0.85);
  } finally {
    // Lets the decoded full-size picture go at once.
    image.onload = null;
    image.onerror = null;
    image.src = "";
  }
}
