// Saving a file: through the app into Downloads, or as a browser download.
import { isNative, invoke } from '../api.js';

export async function bewaarBestand(blob, naam) {
  if (isNative()) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    // The command takes a list of byte values, not base64.
    return invoke('bewaar_export', { naam, data: Array.from(bytes) });
  }
  const doc = globalThis.document;
  const adres = globalThis.URL.createObjectURL(blob);
  const a = doc.createElement('a');
  a.href = adres;
  a.download = naam;
  a.hidden = true;
  doc.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => globalThis.URL.revokeObjectURL(adres), 2000);
  // The browser confirms nothing: callers say that the download started.
  return null;
}
