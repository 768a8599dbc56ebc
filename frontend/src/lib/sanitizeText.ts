import DOMPurify from "dompurify";

// Control characters and the Unicode direction controls (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069): the latter make a name read as another one,
// "a\u202Egpj.sh" showing as a ".jpg". Each becomes one "_", as the backend
// does with stored and exported names.
const nameControls = /[\u0000-\u001F\u007F\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

// Names that come from a peer or from the vault are shown as text only: the
// sanitiser drops every element and attribute and keeps the text between.
// Its result is read as the fragment's text rather than re-serialised HTML,
// so "&" and the like show as themselves. A text without "<" holds no markup
// and is returned as it is, entity-like sequences included, but for the
// controls above.
export function sanitizeText(text: string): string {
  const shown = text.replace(nameControls, "_");
  if (!shown.includes("<")) return shown;
  const fragment = DOMPurify.sanitize(shown, {
    ALLOWED_TAGS: ["#text"],
    ALLOWED_ATTR: [],
    RETURN_DOM_FRAGMENT: true,
  });
  return fragment?.textContent ?? "";
}
