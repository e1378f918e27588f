// SPDX-License-Identifier: MIT
// What the page's tests share: Scitex CT files built from a few fields, a
// PNG reader and writer small enough to be read, PNM files as ctconv writes
// them, and the browser, started from Debian's chromium.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

export const PAGE = process.env.CT_WEB_PAGE;
export const CTCONV = process.env.CT_WEB_CTCONV;
export const MODULES = process.env.CT_WEB_NODE_MODULES;

// ---- Scitex CT files ------------------------------------------------------

// A physical size as the format's 13 characters: ".26666666E+01".
function physicalSize(value) {
  let exponent = Math.floor(Math.log10(value)) + 1;
  let digits = Math.round((value / 10 ** exponent) * 1e8);
  if (digits >= 1e8) {
    digits = Math.round(digits / 10);
    exponent += 1;
  }
  const sign = exponent < 0 ? '-' : '+';
  return '.' + String(digits).padStart(8, '0') + 'E' + sign + String(Math.abs(exponent)).padStart(2, '0');
}

// The sample of separation s at pixel (x, y) of the test images.
export function sample(x, y, s) {
  return (x * 37 + y * 11 + s * 71 + ((x * y) % 13)) & 255;
}

// A whole file: header fields as given, then rows of `separations` lines of
// `width` samples (one pad byte more with `pad`), cut to `cut` bytes of pixel
// data when given.
export function ctFile({ width, height, separations = 3, mask = null, units = 1, ppi = [300, 300],
                         pad = false, cut = null, name = 'test image', scan = 0 }) {
  const header = Buffer.alloc(2048, 0);
  header.write(name, 0, 'latin1');
  header.write('CT', 80, 'latin1');
  header[1024] = units;
  header[1025] = separations & 255;
  const masks = { 1: 8, 3: 7, 4: 15 };
  header[1026] = mask ? mask[0] : 0;
  header[1027] = mask ? mask[1] : masks[separations] || 7;
  const perUnit = units === 1 ? 1 : 25.4;
  header.write('+' + physicalSize((height / ppi[1]) * perUnit), 1028, 'latin1');
  header.write('+' + physicalSize((width / ppi[0]) * perUnit), 1042, 'latin1');
  header.write('+' + String(height).padStart(11, '0'), 1056, 'latin1');
  header.write('+' + String(width).padStart(11, '0'), 1068, 'latin1');
  header[1080] = scan;
  const line = width + (pad ? 1 : 0);
  const count = Math.max(separations, 1);
  const size = cut === null ? line * height * count : cut;
  const data = Buffer.alloc(size, 0);
  for (let at = 0; at < size; at++) {
    const x = at % line;
    const s = Math.floor(at / line) % count;
    const y = Math.floor(at / (line * count));
    if (x < width) data[at] = sample(x, y, s);
  }
  return Buffer.concat([header, data]);
}

// ---- Files and programs ---------------------------------------------------

export function scratch() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'ctfilter-page-'));
}

// ctconv's words for a file it refuses to decode: what follows "ctconv: FILE: ".
export function ctconvRefusal(file) {
  const run = spawnSync(CTCONV, ['decode', file, path.join(path.dirname(file), 'refused.ppm')],
    { encoding: 'utf8' });
  const prefix = 'ctconv: ' + file + ': ';
  const line = run.stderr.split('\n').find((l) => l.startsWith(prefix));
  if (!line) throw new Error('ctconv gave no refusal for ' + file + ': ' + run.stderr);
  return line.slice(prefix.length);
}

// ctconv's decode of a file, as PNM (gray files give P5, others P6).
export function ctconvDecode(file, gray) {
  const out = file + (gray ? '.pgm' : '.ppm');
  execFileSync(CTCONV, ['decode', '--quiet', file, out], { stdio: ['ignore', 'pipe', 'pipe'] });
  return readPnm(fs.readFileSync(out));
}

// ctconv info's line for a file: what follows "FILE: ".
export function ctconvInfoLine(file) {
  return execFileSync(CTCONV, ['info', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
    .trim().slice(file.length + 2);
}

export function ctconvInfo(file) {
  return JSON.parse(execFileSync(CTCONV, ['info', '--json', file], { encoding: 'utf8' }));
}

// A binary PNM: { width, height, channels, pixels }.
export function readPnm(bytes) {
  const text = bytes.subarray(0, 64).toString('latin1');
  const match = /^(P[56])\s+(\d+)\s+(\d+)\s+255\s/.exec(text);
  if (!match) throw new Error('not a binary PNM');
  return {
    width: Number(match[2]), height: Number(match[3]), channels: match[1] === 'P5' ? 1 : 3,
    pixels: bytes.subarray(match[0].length),
  };
}

// ---- PNG ----------------------------------------------------------------

// The chunks of a PNG: [{ type, data }].
export function pngChunks(bytes) {
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  if (!bytes.subarray(0, 8).equals(signature)) throw new Error('not a PNG');
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (zlib.crc32 && zlib.crc32(bytes.subarray(at + 4, at + 8 + length)) !== bytes.readUInt32BE(at + 8 + length)) {
      throw new Error('bad CRC in ' + type);
    }
    chunks.push({ type, data });
    at += 12 + length;
  }
  return chunks;
}

// The pixels of an 8-bit, non-interlaced gray, RGB or RGBA PNG: { width,
// height, channels, pixels }, every filter undone.
export function readPng(bytes) {
  const chunks = pngChunks(bytes);
  const header = chunks[0].data;
  const width = header.readUInt32BE(0);
  const height = header.readUInt32BE(4);
  const channels = { 0: 1, 2: 3, 6: 4 }[header[9]];
  if (header[8] !== 8 || header[12] !== 0 || !channels) throw new Error('an unexpected PNG');
  const stream = zlib.inflateSync(Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data)));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = stream[y * (stride + 1)];
    const row = stream.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      let value = row[i];
      if (filter === 1) value += a;
      else if (filter === 2) value += b;
      else if (filter === 3) value += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        value += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + i] = value & 255;
    }
  }
  return { width, height, channels, pixels, chunks };
}

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// An 8-bit RGB PNG of `pixels` (3 bytes a pixel), with a pHYs chunk of
// `perMetre` pixels per metre when given.
export function writePng(width, height, pixels, perMetre = 0) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) pixels.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header)];
  if (perMetre > 0) {
    const phys = Buffer.alloc(9);
    phys.writeUInt32BE(perMetre, 0);
    phys.writeUInt32BE(perMetre, 4);
    phys[8] = 1;
    parts.push(chunk('pHYs', phys));
  }
  parts.push(chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0)));
  return Buffer.concat(parts);
}

// ---- The browser ------------------------------------------------------------

// Debian's chromium: the headless shell where it is installed, else the
// browser in its headless mode. The sandbox needs a user other than root.
export async function launch() {
  const puppeteer = createRequire(path.join(MODULES, '..', 'package.json'))('puppeteer-core');
  const shell = '/usr/bin/chromium-headless-shell';
  const executablePath = fs.existsSync(shell) ? shell : '/usr/bin/chromium';
  const args = ['--disable-gpu', '--no-first-run', '--no-default-browser-check'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath, headless: executablePath === shell ? 'shell' : true, args });
}

// A page of the browser opened at `url`, every request it makes noted in
// `requests`, its downloads going to `downloads`, ready when the program is.
export async function openPage(browser, url, downloads) {
  const page = await browser.newPage();
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  // From file:// the page works with the network off; a served page needs
  // it for its own text, and makes no other request either.
  if (url.startsWith('file:')) await page.setOfflineMode(true);
  await page.goto(url);
  await page.waitForSelector('#status[data-state="ready"]', { timeout: 10000 });
  return { page, requests, errors };
}

// Gives the page files through its file input; waits until each is shown or
// refused.
export async function giveFiles(page, files) {
  const before = await page.$$eval('section.file', (s) => s.length);
  const input = await page.$('#files');
  await input.uploadFile(...files);
  await page.waitForFunction((n) => {
    const sections = [...document.querySelectorAll('section.file')];
    return sections.length === n && sections.every((s) => s.dataset.state !== 'reading');
  }, { timeout: 60000 }, before + files.length);
  return page.$$('section.file');
}

// What a section shows: its state, facts, error words and, for a shown
// image, the canvas's pixels (red, green, blue, alpha).
export async function shown(section) {
  return section.evaluate((s) => {
    const canvas = s.querySelector('canvas');
    const result = {
      state: s.dataset.state,
      facts: s.querySelector('.facts') ? s.querySelector('.facts').textContent : null,
      factsJson: s.querySelector('.facts') && s.querySelector('.facts').dataset.facts
        ? JSON.parse(s.querySelector('.facts').dataset.facts) : null,
      error: s.querySelector('.error') ? s.querySelector('.error').textContent : null,
      notes: [...s.querySelectorAll('.notes li')].map((li) => li.textContent),
    };
    if (canvas) {
      result.width = canvas.width;
      result.height = canvas.height;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      result.pixels = Array.from(data);
    }
    return result;
  });
}

// Waits for a download named `name` to be complete in `folder`; its bytes.
export async function downloaded(folder, name) {
  const file = path.join(folder, name);
  for (let i = 0; i < 200; i++) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return fs.readFileSync(file);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('no download ' + name + ' in ' + folder + ': ' + fs.readdirSync(folder).join(', '));
}
