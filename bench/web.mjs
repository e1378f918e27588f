// SPDX-License-Identifier: MIT
// The browser page's speed, in one run: how long the page takes from
// file:// to ready, and its decode of a large RGB file (from the file's bytes
// to pixels ready to draw, as the page times it) beside ctconv's native
// decode of the same file to PPM, in a fresh tab and again in the same tab.
// Before anything is timed, the page's pixels
// of a small file are checked against ctconv's decode. Run by bench/web.sh.
//
//   node bench/web.mjs FILE.sct RUNS       (CT_WEB_PAGE, CT_WEB_CTCONV, CT_WEB_NODE_MODULES set)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  CTCONV, PAGE, ctFile, ctconvDecode, giveFiles, launch, openPage, scratch, shown,
} from '../tests/hosts/web/support.mjs';

const [file, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const folder = scratch();
const url = pathToFileURL(PAGE).href;
const browser = await launch();
try {
  // The check: a small file shown as ctconv decodes it.
  const small = path.join(folder, 'check.sct');
  fs.writeFileSync(small, ctFile({ width: 31, height: 17 }));
  const checking = await openPage(browser, url, folder);
  const [section] = await giveFiles(checking.page, [small]);
  const seen = await shown(section);
  const expected = ctconvDecode(small, false);
  const rgb = Buffer.from(seen.pixels.filter((_, i) => i % 4 !== 3));
  if (!rgb.equals(expected.pixels)) throw new Error('the page does not show what ctconv decodes');
  await checking.page.close();

  const ready = [];
  const page = [];
  const again = [];
  const prepare = [];
  const whole = [];
  const native = [];
  const out = path.join(folder, 'native.ppm');
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    const opened = await openPage(browser, url, folder);
    ready.push(performance.now() - start);
    // The file twice: first in a fresh tab, whose program must first get the
    // memory for the image from the system, then again in the same tab.
    const sections = await giveFiles(opened.page, [file, file]);
    const states = await Promise.all(sections.map((big) => big.evaluate((s) => [s.dataset.state,
      s.dataset.decodeMilliseconds, s.querySelector('.error') && s.querySelector('.error').textContent,
      s.dataset.prepareMilliseconds, s.dataset.openMilliseconds])));
    for (const state of states) {
      if (state[0] !== 'ready') throw new Error('the page refused ' + file + ': ' + state[2]);
    }
    page.push(Number(states[0][1]));
    prepare.push(Number(states[0][3]));
    whole.push(Number(states[0][4]));
    again.push(Number(states[1][1]));
    await opened.page.close();
    fs.rmSync(out, { force: true });
    const t = performance.now();
    execFileSync(CTCONV, ['decode', '--quiet', file, out]);
    native.push(performance.now() - t);
  }
  const size = execFileSync(CTCONV, ['info', file], { encoding: 'utf8' }).trim();
  console.log('| row | median of ' + runs + ' (ms) | ratio |');
  console.log('|---|---|---|');
  console.log('| page ready from file:// | ' + median(ready).toFixed(0) + ' | |');
  console.log('| ctconv decode to PPM (' + size + ') | ' + median(native).toFixed(0) + ' | 1 |');
  console.log('| page decode, bytes to pixels ready to draw: a fresh tab | ' + median(page).toFixed(0) +
    ' | ' + (median(page) / median(native)).toFixed(2) + ' |');
  console.log('| the same, the second file of a tab | ' + median(again).toFixed(0) + ' | ' +
    (median(again) / median(native)).toFixed(2) + ' |');
  console.log('| fresh tab: the image\'s memory made ready, while the file is read | ' +
    median(prepare).toFixed(0) + ' | |');
  console.log('| fresh tab: the whole, from the file given to the image drawn | ' +
    median(whole).toFixed(0) + ' | |');
} finally {
  await browser.close();
  fs.rmSync(folder, { recursive: true, force: true });
}
