// Hands a text to the browser as a file download. The connection file holds
// an API key, so the text goes only into a Blob: never into a data: URL, the
// console or any storage, and the object URL is let go once the click ran.
export function downloadText(text: string, fileName: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.style.display = 'none';
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    // The click starts the download; the URL can go on the next turn.
    window.setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}
