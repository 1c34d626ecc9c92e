// Microphone names as the native recorder knows them. WebKitGTK hands the
// page a source's name with its UTF-8 bytes read as Latin-1 ("é" becomes
// "Ã©"); the recorder finds a chosen device by its real name, so the label is
// repaired where it decodes as UTF-8. Plain Latin-1 text never does.
const UTF8 = typeof TextDecoder === 'function' ? new TextDecoder('utf-8', { fatal: true }) : null;

export function microfoonNaam(label) {
  const tekst = String(label ?? '');
  // eslint-disable-next-line no-control-regex -- every code point above Latin-1 is the test
  if (!UTF8 || !/[\u0080-\u00ff]/.test(tekst) || /[^\u0000-\u00ff]/.test(tekst)) return tekst;
  try {
    return UTF8.decode(Uint8Array.from(tekst, (c) => c.charCodeAt(0)));
  } catch {
    return tekst;
  }
}
