import { describe, expect, it } from "vitest";

import { formatCertificateHash } from "./formatCertificateHash";
import { qrPayloadText } from "./qrCode";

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
