import QRCode from "qrcode";
import { describe, expect, it } from "vitest";

import { formatCertificateHash } from "./formatCertificateHash";
import { qrPayloadText, renderQRCode } from "./qrCode";

const hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

describe("formatCertificateHash", () => {
  it("shows a 64-character hash as four lines of four groups of four", () => {
    const lines = formatCertificateHash(hash).split("\n");
    expect(lines.map((line) => line.trim().split(" "))).toEqual([
      ["9f86", "d081", "884c", "7d65"],
      ["9a2f", "eaa0", "c55a", "d015"],
      ["a3bf", "4f1b", "2b0b", "822c"],
      ["d15d", "6c15", "b0f0", "0a08"],
    ]);
  });

  it.each([
    ["nothing", "", ""],
    ["a short rest", "abcdef", "abcd ef"],
    ["exactly one line", "0123456789abcdef", "0123 4567 89ab cdef"],
    ["one group past a line", "0123456789abcdefXY", "0123 4567 89ab cdef \nXY"],
  ])("cuts %s without white space at the ends", (_case, text, shown) => {
    expect(formatCertificateHash(text)).toBe(shown);
  });
});

describe("qrPayloadText", () => {
  it.each([
    [["192.168.1.20"], '{"ip_address":["192.168.1.20"],"port":53320,"certificate_hash":"HASH","pin":"012345"}'],
    [
      ["192.168.1.20", "10.0.0.5"],
      '{"ip_address":["192.168.1.20","10.0.0.5"],"port":53320,"certificate_hash":"HASH","pin":"012345"}',
    ],
  ])("lists the addresses %j in order, the port as a number and the PIN as text", (localIPs, text) => {
    const payload = qrPayloadText({ localIPs, port: 53320, certificateHash: hash, pin: "012345" });
    expect(payload).toBe(text.replace("HASH", hash));
    const parsed = JSON.parse(payload);
    expect(Object.keys(parsed)).toEqual(["ip_address", "port", "certificate_hash", "pin"]);
    expect([typeof parsed.port, typeof parsed.pin]).toEqual(["number", "string"]);
  });
});

// The picture's own width, from the PNG header.
function pngWidth(dataUrl: string): number {
  const bytes = Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ""), "base64");
  return bytes.readUInt32BE(16);
}

describe("renderQRCode", () => {
  const oneAddress = qrPayloadText({ localIPs: ["192.168.1.20"], port: 53320, certificateHash: hash, pin: "012345" });
  const fourAddresses = qrPayloadText({
    localIPs: ["192.168.1.20", "10.0.0.5", "172.16.254.3", "192.168.100.200"],
    port: 53320,
    certificateHash: hash,
    pin: "012345",
  });

  it.each([
    ["one address", oneAddress, 1],
    ["one address on a 125 % screen", oneAddress, 1.25],
    ["one address on a 150 % screen", oneAddress, 1.5],
    ["four addresses on a 200 % screen", fourAddresses, 2],
    ["four addresses with no ratio known", fourAddresses, Number.NaN],
  ])("draws %s at a whole number of screen pixels a module", async (_case, text, ratio) => {
    const { src, shownSize } = await renderQRCode(text, ratio);
    const width = pngWidth(src);
    const screenRatio = Number.isNaN(ratio) ? 1 : ratio;
    // Shown at its size, every picture pixel is one screen pixel.
    expect(shownSize * screenRatio).toBeCloseTo(width, 6);
    // The symbol plus the quiet zone of 4 on each side, each module the
    // same whole number of pixels.
    const modules = QRCode.create(text, { errorCorrectionLevel: "M" }).modules.size + 8;
    expect(Number.isInteger(width / modules) && width / modules >= 2).toBe(true);
    expect(shownSize).toBeGreaterThanOrEqual(140);
    expect(shownSize).toBeLessThanOrEqual(200);
  });
});
