// Checks the structure of vistra's result.svg and its rendering by rsvg-convert.
// Usage: node svg_check.mjs SVG PNG THEORY MEASURED
//   PNG       the whole picture as rsvg-convert rendered it
//   THEORY    the number of theory peaks the plot must show (sticks up)
//   MEASURED  the number of measured peaks it must show (sticks down)
// Each peak label is rendered alone by rsvg-convert; the ink of no two labels may touch.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

const [svgPath, pngPath, theoryText, measuredText] = process.argv.slice(2);
const svg = readFileSync(svgPath, 'utf8');
const failures = [];
const fail = (message) => failures.push(message);

// An 8-bit RGB or RGBA PNG, not interlaced (what rsvg-convert writes), as RGBA rows.
function readPng(path) {
  const data = readFileSync(path);
  if (data.toString('hex', 0, 8) !== '89504e470d0a1a0a') throw new Error(`${path}: not a PNG`);
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at < data.length; ) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0) throw new Error(`${path}: unexpected PNG kind`);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0;
      const b = previous[i];
      const c = i >= channels ? previous[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      for (let k = 0; k < 3; k++) pixels[o + k] = line[x * channels + k];
      pixels[o + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    previous = line;
  }
  return { width, height, pixels };
}

const attr = (element, name) => {
  const m = element.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? m[1] : undefined;
};
const elements = (re) => [...svg.matchAll(re)].map((m) => m[0]);

// Self-contained SVG 1.1 of a fixed size.
const root = svg.match(/<svg\s[^>]*>/)?.[0] ?? '';
if (attr(root, 'version') !== '1.1') fail('no version="1.1" on the root');
if (attr(root, 'width') !== '960' || attr(root, 'height') !== '540') fail(`size ${attr(root, 'width')} x ${attr(root, 'height')}`);
if (!/^(serif|sans-serif|monospace)$/.test(attr(root, 'font-family') ?? '')) fail('no generic font family');
for (const outside of ['<script', 'href', 'url(', '<image', '<style', '@import', '<!DOCTYPE', '<foreignObject']) {
  if (svg.includes(outside)) fail(`contains ${outside}`);
}
for (const family of svg.matchAll(/font-family="([^"]*)"/g)) {
  if (!/^(serif|sans-serif|monospace)$/.test(family[1])) fail(`font family ${family[1]}`);
}

// Sticks up and down, as many as the peaks shown.
const ups = elements(/<line class="stick-up"[^>]*>/g);
const downs = elements(/<line class="stick-down"[^>]*>/g);
if (ups.length !== Number(theoryText)) fail(`${ups.length} sticks up for ${theoryText} theory peaks`);
if (downs.length !== Number(measuredText)) fail(`${downs.length} sticks down for ${measuredText} measured peaks`);
const zeroLine = elements(/<line class="zero"[^>]*>/g)[0];
if (!zeroLine) throw new Error('no zero line');
const zero = Number(attr(zeroLine, 'y1'));
for (const s of ups) {
  if (Number(attr(s, 'y1')) !== zero || !(Number(attr(s, 'y2')) < zero)) fail(`stick up goes down: ${s}`);
}
for (const s of downs) {
  if (Number(attr(s, 'y1')) !== zero || !(Number(attr(s, 'y2')) > zero)) fail(`stick down goes up: ${s}`);
}

// The whole picture: the size asked for, theory ink above the zero line only, measured ink below
// only, each where sticks of its kind are (the legend's colour samples left out).
const picture = readPng(pngPath);
if (picture.width !== 960 || picture.height !== 540) fail(`rendered ${picture.width} x ${picture.height}`);
const legendRect = svg.match(/<g id="legend"[^>]*>\s*<rect[^>]*>/)?.[0];
const legend = legendRect
  ? { x: Number(attr(legendRect, 'x')), y: Number(attr(legendRect, 'y')), w: Number(attr(legendRect, 'width')), h: Number(attr(legendRect, 'height')) }
  : { x: 0, y: 0, w: 0, h: 0 };
const colourOf = (group) => svg.match(new RegExp(`<g id="${group}" stroke="(#[0-9a-f]{6})"`))?.[1];
const ink = {};
for (const [group, name] of [['theory', 'up'], ['measured', 'down']]) {
  const hex = colourOf(group);
  if (!hex) throw new Error(`no ${group} group`);
  const rgb = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  let above = 0;
  let below = 0;
  for (let y = 0; y < picture.height; y++) {
    for (let x = 0; x < picture.width; x++) {
      if (x >= legend.x && x <= legend.x + legend.w && y >= legend.y && y <= legend.y + legend.h) continue;
      const o = (y * picture.width + x) * 4;
      const d = Math.hypot(...rgb.map((v, k) => picture.pixels[o + k] - v));
      if (d > 40 || picture.pixels[o + 3] < 200) continue;
      if (y < zero - 1) above++;
      else if (y > zero + 1) below++;
    }
  }
  ink[name] = { above, below };
}
if ((ink.up.above > 0) !== ups.length > 0) fail(`theory ink above the zero line: ${ink.up.above} pixels for ${ups.length} sticks`);
if (ink.up.below > 0) fail(`theory ink below the zero line: ${ink.up.below} pixels`);
if ((ink.down.below > 0) !== downs.length > 0) fail(`measured ink below the zero line: ${ink.down.below} pixels for ${downs.length} sticks`);
if (ink.down.above > 0) fail(`measured ink above the zero line: ${ink.down.above} pixels`);

// Labels: at most eight, each over a theory stick, and the rendered ink of no two touching.
const labelGroup = svg.match(/<g id="peak-labels"[^>]*>/)?.[0];
const labels = elements(/<text class="peak-label"[^>]*>[^<]*<\/text>/g);
if (labels.length > 8) fail(`${labels.length} labels`);
if (ups.length > 0 && labels.length === 0) fail('no label');
const stickXs = new Set(ups.map((s) => attr(s, 'x1')));
const work = mkdtempSync(join(tmpdir(), 'vistra-svg-'));
const boxes = [];
try {
  labels.forEach((label, i) => {
    if (!stickXs.has(attr(label, 'x'))) fail(`label over no stick: ${label}`);
    const alone = `${svg.slice(0, svg.indexOf(root) + root.length)}\n${labelGroup}\n${label}\n</g>\n</svg>\n`;
    const svgFile = join(work, `label${i}.svg`);
    const pngFile = join(work, `label${i}.png`);
    writeFileSync(svgFile, alone);
    execFileSync('rsvg-convert', ['-o', pngFile, svgFile]);
    const image = readPng(pngFile);
    let box = null;
    for (let y = 0; y < image.height; y++) {
      for (let x = 0; x < image.width; x++) {
        if (image.pixels[(y * image.width + x) * 4 + 3] === 0) continue;
        box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
      }
    }
    if (!box) fail(`label rendered no ink: ${label}`);
    else boxes.push({ text: label.replace(/<[^>]*>/g, ''), ...box });
  });
} finally {
  rmSync(work, { recursive: true, force: true });
}
for (let i = 0; i < boxes.length; i++) {
  for (let j = 0; j < i; j++) {
    const a = boxes[i];
    const b = boxes[j];
    if (a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1) fail(`label ${a.text} touches label ${b.text}`);
  }
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`${ups.length} sticks up, ${downs.length} down, ${boxes.length} labels apart`);
