import QRCode from "qrcode";

import { theme } from "../../theme";

export interface ConnectionDetails {
  localIPs: string[];
  port: number;
  certificateHash: string;
  pin: string;
}

// What the phone reads from the QR code. The keys and their order are part
// of the protocol with the phone, so the object is written out key by key.
export function qrPayloadText({ localIPs, port, certificateHash, pin }: ConnectionDetails): string {
  return JSON.stringify({
    ip_address: localIPs.map(String),
    port: Number(port),
    certificate_hash: certificateHash,
    pin: String(pin),
  });
}

export interface QRImage {
  src: string;
  // The width and height to show it at, in CSS pixels.
  shownSize: number;
}

const errorCorrectionLevel = "M";
// The standard quiet zone, in modules.
const quietZone = 4;
// About the size that fits the card and that a phone's camera reads across
// a desk.
const targetSize = 200;

// Every module must cover the same whole number of screen pixels: a code
// scaled by a fraction gets modules of two widths, which cameras misread.
// The picture is drawn at that many device pixels a module and shown at the
// CSS size that maps it one to one onto the screen.
export function qrModuleScale(symbolModules: number, pixelRatio: number): number {
  const total = symbolModules + 2 * quietZone;
  return Math.max(2, Math.floor((targetSize * usableRatio(pixelRatio)) / total));
}

function usableRatio(pixelRatio: number): number {
  return Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
}

// Black on white with the standard quiet zone.
export async function renderQRCode(text: string, pixelRatio = 1): Promise<QRImage> {
  const symbolModules = QRCode.create(text, { errorCorrectionLevel }).modules.size;
  const scale = qrModuleScale(symbolModules, pixelRatio);
  const src = await QRCode.toDataURL(text, {
    type: "image/png",
    errorCorrectionLevel,
    margin: quietZone,
    scale,
    color: { dark: theme.colors.qrDark, light: theme.colors.qrLight },
  });
  return { src, shownSize: ((symbolModules + 2 * quietZone) * scale) / usableRatio(pixelRatio) };
}
