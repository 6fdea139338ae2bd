// The tests' one polling helper, for conditions of their own state that no
// event announces (frames sent, files written, a field's value).

/** Asks `cond` every `everyMs` until it returns a truthy value, which it returns; throws after `ms`. */
export async function until(what, cond, ms = 15_000, everyMs = 20) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, everyMs));
  }
}
