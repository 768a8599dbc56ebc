import { Children, type ReactNode } from "react";

// The text of children that are nothing but strings and numbers, for a
// tooltip that shows in full what the element may cut short; undefined when
// there is markup among them.
export function plainText(children: ReactNode): string | undefined {
  let text = "";
  for (const child of Children.toArray(children)) {
    if (typeof child !== "string" && typeof child !== "number") return undefined;
    text += String(child);
  }
  return text === "" ? undefined : text;
}
