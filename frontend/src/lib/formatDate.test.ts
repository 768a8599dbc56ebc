import { afterEach, describe, expect, it } from "vitest";

import { formatDate } from "./formatDate";

const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

describe("formatDate", () => {
  // Three in the morning UTC is still the day before on the American west
  // coast: the date is the viewer's own.
  it.each([
    ["UTC", "2025-01-05T03:00:00Z", "Jan 5, 2025"],
    ["America/Los_Angeles", "2025-01-05T03:00:00Z", "Jan 4, 2025"],
    ["Asia/Tokyo", "2024-12-31T20:30:00Z", "Jan 1, 2025"],
    ["UTC", "2025-03-07T14:05:09Z", "Mar 7, 2025"],
  ])("in %s, %s is %s", (timeZone, timestamp, shown) => {
    process.env.TZ = timeZone;
    expect(formatDate(timestamp)).toBe(shown);
  });

  it.each(["", "yesterday", "2025-13-45T99:99:99Z", "<b>not a date</b>"])(
    "shows the unreadable text %j as it is",
    (timestamp) => {
      expect(formatDate(timestamp)).toBe(timestamp);
    },
  );
});
