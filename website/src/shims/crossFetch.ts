// The text loader's fallback for a fetch-less Node (it requires cross-fetch
// only where there is no window). In the browser that branch never runs, so
// the build takes this in its place instead of bundling cross-fetch.
export default globalThis.fetch;
