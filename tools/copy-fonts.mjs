// Copies the interface's font from its npm package into ui/fonts/, where the
// page and the embedded assets expect it. The build does the same in CMake.
import { copyFileSync, mkdirSync, existsSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const bron = join(root, 'node_modules/@fontsource-variable/hanken-grotesk/files/hanken-grotesk-latin-wght-normal.woff2');
const doel = join(root, 'ui/fonts/hanken.woff2');
if (!existsSync(bron)) {
  console.error('Lettertype ontbreekt: voer eerst "npm ci" uit.');
  process.exit(1);
}
if (!existsSync(doel) || statSync(doel).size !== statSync(bron).size) {
  mkdirSync(dirname(doel), { recursive: true });
  copyFileSync(bron, doel);
}
