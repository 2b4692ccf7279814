// Reads an MSP file with msp-parser and prints what it read:
//   name NAME / formula FORMULA / peaks N / then one "MZ INTENSITY" line per peak.
// Usage: node msp_read.mjs FILE
import { readFileSync } from 'node:fs';
import { parseMSP } from 'msp-parser';

const entries = parseMSP(readFileSync(process.argv[2], 'utf8'));
if (entries.length !== 1) {
  console.error('expected one record, read', entries.length);
  process.exit(1);
}
const { meta, variables } = entries[0];
const x = variables.x.data;
const y = variables.y.data;
const lines = [`name ${meta.Name ?? ''}`, `formula ${meta.Formula ?? ''}`, `peaks ${x.length}`];
for (let i = 0; i < x.length; i++) lines.push(`${x[i]} ${y[i]}`);
console.log(lines.join('\n'));
