// Saving a file the server sends to signed-in users only: fetched with the token in the
// header (never in an address), then handed to the browser as a download.
export async function saveDownload(app, path, fallbackName) {
  const response = await fetch(path, { headers: { Authorization: `Bearer ${app.authToken}` } });
  if (response.status === 401) {
    app.handleAuthenticationError();
    throw new Error('Authentication required');
  }
  if (!response.ok) {
    let text = '';
    try { text = (await response.json()).error || ''; } catch { text = ''; }
    throw new Error(text || `${response.status} ${response.statusText}`);
  }
  const disposition = response.headers.get('Content-Disposition') || '';
  const name = /filename="?([^";]+)"?/.exec(disposition)?.[1] || fallbackName;
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The browser has taken the file once the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  return name;
}
