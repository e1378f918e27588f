// SPDX-License-Identifier: MIT
// The browser page as its users meet it: opened from file:// (and from a
// static web server) in Debian's headless chromium, files given through its
// file input, what it shows read back from its canvases and compared with
// ctconv's decode, its downloads compared and read back by ctconv, and no
// network request made on the way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

import {
  CTCONV, PAGE, ctFile, ctconvDecode, ctconvInfo, ctconvInfoLine, ctconvRefusal, downloaded, giveFiles, launch, openPage,
  readPng, sample, scratch, shown, writePng,
} from './support.mjs';

const folder = scratch();
const downloads = path.join(folder, 'downloads');
fs.mkdirSync(downloads);
const pageUrl = pathToFileURL(PAGE).href;
let browser;
let session;

function write(name, bytes) {
  const file = path.join(folder, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// The canvas's pixels as ctconv's PNM holds them (gray: one sample a pixel).
function asPnm(pixels, channels) {
  const out = Buffer.alloc((pixels.length / 4) * channels);
  for (let i = 0, o = 0; i < pixels.length; i += 4) {
    for (let c = 0; c < channels; c++) out[o++] = pixels[i + c];
  }
  return out;
}

before(async () => {
  assert.ok(PAGE && fs.existsSync(PAGE), 'the page (CT_WEB_PAGE) is built: ' + PAGE);
  browser = await launch();
  session = await openPage(browser, pageUrl, downloads);
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

describe('files shown as ctconv decodes them', () => {
  // Each shown with ctconv info's words, and for odd widths whether the
  // lines are padded.
  const cases = [
    { name: 'rgb-odd.sct', file: { width: 7, height: 5 }, lines: ', lines not padded' },
    { name: 'rgb-padded.sct', file: { width: 5, height: 3, pad: true, units: 0, ppi: [187.5, 96] }, lines: ', lines padded' },
    { name: 'rgb-even.ct', file: { width: 8, height: 2, ppi: [72, 144], name: '' }, lines: '' },
    { name: 'cmyk.sct', file: { width: 6, height: 4, separations: 4, scan: 6, name: 'Café 7' }, lines: '' },
    { name: 'gray.sct', file: { width: 9, height: 3, separations: 1, scan: 9 }, lines: ', lines not padded', gray: true,
      notes: ['note: an unknown scan direction 9, read as stored'] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const file = write(c.name, ctFile(c.file));
      const sections = await giveFiles(session.page, [file]);
      const seen = await shown(sections[sections.length - 1]);
      assert.equal(seen.state, 'ready', seen.error);
      assert.equal(seen.facts, ctconvInfoLine(file) + c.lines);
      assert.deepEqual(seen.notes, c.notes || []);
      const expected = ctconvDecode(file, c.gray);
      assert.equal(seen.width, expected.width);
      assert.equal(seen.height, expected.height);
      assert.ok(asPnm(seen.pixels, expected.channels).equals(expected.pixels), 'pixels as ctconv decodes them');
      if (c.gray) {
        assert.ok(asPnm(seen.pixels, 3).equals(ctconvDecode(file, false).pixels), 'gray as gray');
      }
    });
  }
});

describe('damaged files', () => {
  it('are refused in the host core\'s words while the others open', async () => {
    const damaged = [
      write('cut.sct', ctFile({ width: 6, height: 5, cut: 40 })),
      write('not-ct.sct', Buffer.alloc(3000, 0x41)),
      write('five.sct', ctFile({ width: 4, height: 4, separations: 5 })),
      write('short.sct', Buffer.from('CT')),
    ];
    const good = write('good.sct', ctFile({ width: 4, height: 4 }));
    const sections = await giveFiles(session.page, [damaged[0], good, ...damaged.slice(1)]);
    const seen = await Promise.all(sections.slice(-5).map(shown));
    assert.equal(seen[1].state, 'ready');
    const refused = [seen[0], ...seen.slice(2)];
    damaged.forEach((file, i) => {
      assert.equal(refused[i].state, 'failed', path.basename(file));
      assert.equal(refused[i].error, ctconvRefusal(file), path.basename(file));
    });
  });

  it('an image larger than the page shows is refused in words', async () => {
    const huge = write('huge.sct', ctFile({ width: 20000, height: 10000, cut: 0 }));
    const wide = write('wide.png', writePng(40000, 1, Buffer.alloc(120000, 7)));
    const sections = await giveFiles(session.page, [huge, wide]);
    const seen = await Promise.all(sections.slice(-2).map(shown));
    assert.deepEqual(seen.map((s) => [s.state, s.error]), [
      ['failed', 'a 20000x10000 image (200 million pixels) is more than this page shows: ' +
        'at most 100 million pixels, 32767 a side'],
      ['failed', 'a 40000x1 image (40000 pixels) is more than this page shows: ' +
        'at most 100 million pixels, 32767 a side'],
    ]);
  });
});

// The regression files (tests/regression/files), each with what every host
// must say of it: the page shows the facts and the pixels' digest, or the
// refusal's words.
describe('the regression files', () => {
  const files = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'regression', 'files');
  // FNV-1a, 64 bits, of 8-bit RGB rows, as 16 hex digits.
  const digest = (rgb) => {
    let hash = 14695981039346656037n;
    for (const byte of rgb) hash = ((hash ^ BigInt(byte)) * 1099511628211n) & 0xffffffffffffffffn;
    return hash.toString(16).padStart(16, '0');
  };
  it('say what every host says of them', async () => {
    const names = fs.readdirSync(files).filter((n) => n.endsWith('.sct')).sort();
    assert.ok(names.length > 0);
    const sections = await giveFiles(session.page, names.map((n) => path.join(files, n)));
    const seen = await Promise.all(sections.slice(-names.length).map(shown));
    names.forEach((name, i) => {
      const lines = fs.readFileSync(path.join(files, name.replace(/\.sct$/, '.expect')), 'utf8').split('\n');
      const info = JSON.parse(lines.find((l) => l.startsWith('info ')).slice(5));
      const read = lines.find((l) => l.startsWith('read '));
      if (read.startsWith('read ok ')) {
        assert.equal(seen[i].state, 'ready', name + ': ' + seen[i].error);
        assert.equal(digest(asPnm(seen[i].pixels, 3)), read.slice(8), name);
      } else {
        assert.equal(seen[i].state, 'failed', name);
        assert.equal(seen[i].error, read.slice('read refused '.length), name);
      }
      if (info.error === undefined) {
        for (const [key, value] of Object.entries(seen[i].factsJson)) {
          const expected = info[key];
          const close = typeof value === 'number' && typeof expected === 'number'
            ? Math.abs(value - expected) < 0.005 : value === expected;
          assert.ok(close, name + ': ' + key + ' ' + value + ', expected ' + expected);
        }
      }
    });
  });
});

describe('saving', () => {
  const pngCases = [
    { name: 'save-rgb.sct', file: { width: 7, height: 5, ppi: [300, 150] }, perMetre: [11811, 5906] },
    { name: 'save-gray.sct', file: { width: 5, height: 4, separations: 1, ppi: [96, 96] }, perMetre: [3780, 3780], gray: true },
    { name: 'save-cmyk.sct', file: { width: 3, height: 3, separations: 4, units: 0 }, perMetre: [11811, 11811] },
  ];
  for (const c of pngCases) {
    it('a PNG of ' + c.name + ', its pixels and resolution ctconv\'s', async () => {
      const file = write(c.name, ctFile(c.file));
      const sections = await giveFiles(session.page, [file]);
      const section = sections[sections.length - 1];
      await (await section.$('button.save-png')).click();
      const png = readPng(await downloaded(downloads, c.name.replace('.sct', '.png')));
      const expected = ctconvDecode(file, c.gray);
      assert.equal(png.channels, expected.channels);
      assert.ok(png.pixels.equals(expected.pixels), 'pixels as ctconv decodes them');
      const phys = png.chunks.find((k) => k.type === 'pHYs');
      assert.ok(phys, 'a pHYs chunk');
      assert.deepEqual([phys.data.readUInt32BE(0), phys.data.readUInt32BE(4), phys.data[8]], [...c.perMetre, 1]);
    });
  }

  it('the inks of a CMYK file as a CMYK TIFF, as ctconv --keep-cmyk writes them', async () => {
    const fields = { width: 5, height: 3, separations: 4, ppi: [300, 150] };
    const file = write('inks.sct', ctFile(fields));
    const sections = await giveFiles(session.page, [file]);
    await (await sections[sections.length - 1].$('button.save-tiff')).click();
    const tiff = write('inks-page.tif', await downloaded(downloads, 'inks.tif'));
    const reference = path.join(folder, 'inks-ctconv.tif');
    execFileSync(CTCONV, ['decode', '--quiet', '--keep-cmyk', file, reference]);
    const inks = (name) => execFileSync('convert', [name, '-depth', '8', 'cmyk:-']);
    assert.ok(inks(tiff).equals(inks(reference)), 'the inks ctconv writes');
    // Stored bytes and inks add up to 255 in every sample.
    const expected = Buffer.alloc(5 * 3 * 4);
    for (let y = 0, i = 0; y < 3; y++) {
      for (let x = 0; x < 5; x++) for (let s = 0; s < 4; s++) expected[i++] = 255 - sample(x, y, s);
    }
    assert.ok(inks(tiff).equals(expected), '255 less the stored bytes');
    const resolution = execFileSync('identify', ['-format', '%x %y %U', tiff], { encoding: 'utf8' });
    assert.equal(resolution, '300 150 PixelsPerInch');
  });

  it('a CT file of a JPEG: the JFIF density, the pixels the browser decoded', async () => {
    const png = write('photo.png', writePng(6, 4, Buffer.from([...Array(72).keys()].map((i) => (i * 29) & 255))));
    const jpeg = path.join(folder, 'photo.jpg');
    execFileSync('convert', [png, '-units', 'PixelsPerInch', '-density', '200', '-quality', '90', jpeg]);
    const sections = await giveFiles(session.page, [jpeg]);
    const section = sections[sections.length - 1];
    const seen = await shown(section);
    assert.equal(seen.state, 'ready', seen.error);
    assert.equal(await section.$eval('input.x-resolution', (input) => input.value), '200');
    await (await section.$('button.save-ct')).click();
    const saved = write('back-photo.sct', await downloaded(downloads, 'photo.sct'));
    const info = ctconvInfo(saved);
    assert.deepEqual([info.width, info.height, info.xResolution, info.yResolution], [6, 4, 200, 200]);
    assert.ok(ctconvDecode(saved, false).pixels.equals(asPnm(seen.pixels, 3)), 'the pixels the page showed');
  });

  it('a resolution that is no number is refused in words, and nothing saved', async () => {
    const file = write('bad-resolution.png', writePng(2, 2, Buffer.alloc(12, 90)));
    const sections = await giveFiles(session.page, [file]);
    const section = sections[sections.length - 1];
    for (const value of ['abc', '-5', 'Infinity']) {
      await section.$eval('input.x-resolution', (input, v) => { input.value = v; }, value);
      await (await section.$('button.save-ct')).click();
      assert.equal(await section.$eval('p.error', (p) => p.textContent),
        'the resolution must be a number above 0, or empty for none', value);
    }
    assert.ok(!fs.existsSync(path.join(downloads, 'bad-resolution.sct')));
  });

  const ctCases = [
    { name: 'odd.png', width: 7, height: 3, pad: false, resolution: ['300', ''], expect: [300, 300] },
    { name: 'odd-padded.png', width: 7, height: 3, pad: true, resolution: ['150', '75'], expect: [150, 75] },
    { name: 'stated.png', width: 4, height: 4, pad: false, perMetre: 3780, expect: [96, 96] },
    // A gray image is saved as a gray file unless RGB is chosen.
    { name: 'gray.png', width: 5, height: 2, pad: true, gray: true, resolution: ['72', ''], expect: [72, 72] },
  ];
  for (const c of ctCases) {
    it('a CT file of ' + c.name + ' that ctconv reads back with its pixels', async () => {
      const pixels = Buffer.alloc(c.width * c.height * 3);
      for (let i = 0; i < pixels.length; i++) pixels[i] = ((c.gray ? Math.floor(i / 3) : i) * 53 + 7) & 255;
      const file = write(c.name, writePng(c.width, c.height, pixels, c.perMetre || 0));
      const sections = await giveFiles(session.page, [file]);
      const section = sections[sections.length - 1];
      assert.equal((await shown(section)).state, 'ready');
      if (c.resolution) {
        await section.$eval('input.x-resolution', (input, v) => { input.value = v; }, c.resolution[0]);
        await section.$eval('input.y-resolution', (input, v) => { input.value = v; }, c.resolution[1]);
      }
      if (c.pad) await (await section.$('input.pad')).click();
      await (await section.$('button.save-ct')).click();
      const saved = write('back-' + c.name.replace('.png', '.sct'),
        await downloaded(downloads, c.name.replace('.png', '.sct')));
      const info = ctconvInfo(saved);
      assert.deepEqual([info.width, info.height, info.xResolution, info.yResolution, info.colour],
        [c.width, c.height, ...c.expect, c.gray ? 'Gray' : 'RGB']);
      const separations = c.gray ? 1 : 3;
      const padded = fs.statSync(saved).size === 2048 + (c.width + 1) * c.height * separations;
      assert.equal(padded, c.pad);
      const expected = c.gray ? pixels.filter((_, i) => i % 3 === 0) : pixels;
      assert.ok(ctconvDecode(saved, c.gray).pixels.equals(expected), 'ctconv reads the same pixels');
    });
  }
});

describe('the page', () => {
  it('shows the image on screen', async () => {
    const { page } = session;
    // Left half red, right half blue, fitted into the page.
    const pixels = Buffer.alloc(64 * 32 * 3);
    for (let y = 0; y < 32; y++) {
      for (let x = 0; x < 64; x++) pixels.set(x < 32 ? [255, 0, 0] : [0, 0, 255], (y * 64 + x) * 3);
    }
    const sections = await giveFiles(page, [write('halves.png', writePng(64, 32, pixels))]);
    const canvas = await sections[sections.length - 1].$('canvas');
    await canvas.scrollIntoView();
    const shot = readPng(Buffer.from(await canvas.screenshot({ type: 'png' })));
    const at = (fx, fy) => {
      const x = Math.floor(shot.width * fx), y = Math.floor(shot.height * fy);
      return [...shot.pixels.subarray((y * shot.width + x) * shot.channels, (y * shot.width + x) * shot.channels + 3)];
    };
    assert.deepEqual(at(0.25, 0.5), [255, 0, 0]);
    assert.deepEqual(at(0.75, 0.5), [0, 0, 255]);
  });

  it('opens files dropped on it', async () => {
    const { page } = session;
    const before = await page.$$eval('section.file', (all) => all.length);
    const bytes = [...ctFile({ width: 3, height: 2 })];
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.sct'));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    await page.waitForFunction((n) => {
      const all = [...document.querySelectorAll('section.file')];
      return all.length === n + 1 && all[n].dataset.state !== 'reading';
    }, {}, before);
    const sections = await page.$$('section.file');
    const seen = await shown(sections[before]);
    assert.equal(seen.state, 'ready', seen.error);
    assert.equal(seen.width, 3);
  });

  it('made no network request', () => {
    // The page itself, and its program's WebAssembly read from the page's own
    // text (a data: URL): nothing else.
    assert.deepEqual(session.requests.filter((url) => !url.startsWith('data:')).map((url) => url.slice(0, 200)),
      [pageUrl]);
    assert.deepEqual(session.errors, []);
  });

  it('works from a static web server', async () => {
    const server = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(fs.readFileSync(PAGE));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    try {
      const url = 'http://127.0.0.1:' + server.address().port + '/ctfilter.html';
      const served = await openPage(browser, url, downloads);
      const sections = await giveFiles(served.page, [write('served.sct', ctFile({ width: 3, height: 2 }))]);
      assert.equal((await shown(sections[0])).state, 'ready');
      assert.deepEqual(served.requests.filter((u) => !u.startsWith('data:')).map((u) => u.slice(0, 200)), [url]);
      await served.page.close();
    } finally {
      server.close();
    }
  });
});
