import DOMPurify from "dompurify";

// Names that come from a peer or from the vault are shown as text only: the
// sanitiser drops every element and attribute and keeps the text between.
// Its result is read as the fragment's text rather than re-serialised HTML,
// so "&" and the like show as themselves. A text without "<" holds no markup
// and is returned as it is, entity-like sequences included.
export function sanitizeText(text: string): string {
  if (!text.includes("<")) return text;
  const fragment = DOMPurify.sanitize(text, {
    ALLOWED_TAGS: ["#text"],
    ALLOWED_ATTR: [],
    RETURN_DOM_FRAGMENT: true,
  });
  return fragment?.textContent ?? "";
}
