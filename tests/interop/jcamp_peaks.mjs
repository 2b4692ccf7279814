// Reads a JCAMP-DX peak table with jcampconverter and prints its points as {"x":[...],"y":[...]}.
// Usage: node jcamp_peaks.mjs FILE
import { readFileSync } from 'node:fs';
import { convert } from 'jcampconverter';

const text = readFileSync(process.argv[2], 'latin1');
const result = convert(text);
const entry = result.flatten[0];
if (!entry || entry.spectra.length !== 1) {
  console.error('expected one spectrum, got', entry ? entry.spectra.length : 0);
  process.exit(1);
}
const data = entry.spectra[0].data;
console.log(JSON.stringify({ x: Array.from(data.x ?? []), y: Array.from(data.y ?? []) }));
