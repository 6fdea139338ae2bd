// The share password travels as standard base64 of its characters taken one
// byte each, which is how the service and stored CAD.json files decode it.
// Characters above U+00FF have no such byte: they are refused, not mangled.

export type EncodedPassword = { ok: true; base64: string } | { ok: false };

export function encodePassword(text: string): EncodedPassword {
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) > 0xff) return { ok: false };
  }
  return { ok: true, base64: btoa(text) };
}

/** The stored text back as characters; a text that is not base64 reads as empty. */
export function decodePassword(base64: string): string {
  try {
    return atob(base64);
  } catch {
    return '';
  }
}
