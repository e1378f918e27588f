// SPDX-License-Identifier: MIT
// The page's script: files in, through the program (page.cpp, reached by
// ccall), pixels onto canvases, PNG and Scitex CT files out as downloads.
// Everything happens in this page; nothing is fetched or sent anywhere.
'use strict';

(function () {
  // A file larger than this is refused before it is read (the browser would
  // hold it twice while the program reads it).
  const MAX_FILE_BYTES = 1024 * 1024 * 1024;
  // Rows a PNG writer reads back from a canvas at a time.
  const PNG_BAND_ROWS = 256;
  const METRES_PER_INCH = 0.0254;

  const list = document.getElementById('list');
  const status = document.getElementById('status');
  let program = null;
  // Files are handled one at a time, in order, once the program is ready.
  let started;
  let queue = new Promise((resolve) => { started = resolve; });
  let serial = 0;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function number(ppi) {
    // At most two decimals, trailing zeros dropped, as ctconv shows them.
    return String(Math.round(ppi * 100) / 100);
  }

  function resolutionText(x, y) {
    if (!(x > 0) || !(y > 0)) return 'resolution unknown';
    return number(x) + 'x' + number(y) + ' ppi';
  }

  function download(blob, name) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  function stem(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // A name the program's file system takes as one file name: no folders, no
  // control characters, not empty, not hidden.
  function plainName(name) {
    let plain = name.replace(/[\u0000-\u001f\u007f/\\]/g, '_').replace(/^\.+/, '');
    if (plain === '') plain = 'image';
    return plain.slice(0, 200);
  }

  function showFailure(section, words, notes, path) {
    section.dataset.state = 'failed';
    section.appendChild(element('p', 'error', words));
    showNotes(section, notes, path);
  }

  // Notes come as "FILE: note" about the program's own name of the file; the
  // section already names it.
  function showNotes(section, notes, path) {
    if (!notes || notes.length === 0) return;
    const items = element('ul', 'notes');
    for (const note of notes) {
      items.appendChild(element('li', '', path && note.startsWith(path + ': ') ? note.slice(path.length + 2) : note));
    }
    section.appendChild(items);
  }

  // The view of an image: its canvas, 1:1 (scrolled) or fitted to the page.
  function addView(section, canvas) {
    const tools = element('div', 'tools');
    const view = element('div', 'view fitted');
    const toggle = element('button', 'fit', 'Show 1:1');
    toggle.type = 'button';
    toggle.addEventListener('click', () => {
      const fitted = view.classList.toggle('fitted');
      toggle.textContent = fitted ? 'Show 1:1' : 'Fit to page';
    });
    tools.appendChild(toggle);
    view.appendChild(canvas);
    section.appendChild(tools);
    section.appendChild(view);
    return tools;
  }

  // ---- Scitex CT files in --------------------------------------------------

  async function openCt(file, section) {
    const opened = performance.now();
    if (file.size > MAX_FILE_BYTES) {
      showFailure(section, 'a file of ' + (file.size / 1073741824).toFixed(2) +
        ' GiB is larger than this page reads (1 GiB)');
      return;
    }
    const path = '/in/' + (++serial) + '.sct';
    let canvas = null;
    let drawn = 0;
    // The loaded image, where it lies in the program's memory: drawn at once,
    // before the program frees it.
    program.ctwImage = (pointer, width, height) => {
      drawn = performance.now();
      try {
        const pixels = new Uint8ClampedArray(program.HEAPU8.buffer, pointer, width * height * 4);
        canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        canvas.getContext('2d', { willReadFrequently: true })
          .putImageData(new ImageData(pixels, width, height), 0, 0);
        return 1;
      } catch (e) {
        canvas = null;
        return 0;
      }
    };
    let facts;
    // While the browser reads the file, the program makes the memory of its
    // image ready (the size from the header, read first).
    const header = new Uint8Array(await file.slice(0, 2048).arrayBuffer());
    const reading = file.arrayBuffer();
    if (header.length === 2048) {
      const prepared = performance.now();
      program.HEAPU8.set(header, program.ccall('ctw_header', 'number', [], []));
      program.ccall('ctw_prepare', 'number', ['number'], [file.size]);
      section.dataset.prepareMilliseconds = String(performance.now() - prepared);
    }
    const bytes = new Uint8Array(await reading);
    try {
      // From the file's bytes to pixels ready to draw, timed for the benchmark.
      const start = performance.now();
      program.FS.writeFile(path, bytes, { canOwn: true });
      facts = JSON.parse(program.ccall('ctw_read', 'string', ['string'], [path]));
      if (drawn > 0) section.dataset.decodeMilliseconds = String(drawn - start);
    } finally {
      try { program.FS.unlink(path); } catch (e) { /* never written */ }
      program.ctwImage = null;
    }
    if (facts.width !== undefined) {
      // As `ctconv info` says it, and whether odd lines are padded.
      let line = facts.width + 'x' + facts.height + ', ' + facts.bitsPerPixel + ' bpp, ' +
        facts.resolution + ', ' + facts.colour + ', ' + facts.separations +
        (facts.separations === 1 ? ' separation' : ' separations') + ' of 8 bits, sizes in ' + facts.units;
      if (facts.name !== '') line += ', name "' + facts.name + '"';
      if (!facts.scanDirectionKnown) line += ', ' + facts.scanDirectionWords;
      else if (facts.scanDirection !== 0) line += ', scan direction: ' + facts.scanDirectionWords;
      if (facts.width % 2 !== 0) line += facts.padded ? ', lines padded' : ', lines not padded';
      const p = element('p', 'facts', line);
      // The facts as `ctconv info --json` names them, for whoever reads the page.
      p.dataset.facts = JSON.stringify({
        width: facts.width, height: facts.height, bitsPerPixel: facts.bitsPerPixel,
        xResolution: facts.xResolution, yResolution: facts.yResolution, colour: facts.colour,
        separations: facts.separations, units: facts.units, orientation: facts.orientation,
        ...(facts.name !== '' ? { name: facts.name } : {}),
      });
      section.appendChild(p);
    }
    if (!facts.ok) {
      showFailure(section, facts.error, facts.notes, path);
      return;
    }
    const tools = addView(section, canvas);
    const save = element('button', 'save-png', 'Save as PNG');
    save.type = 'button';
    save.addEventListener('click', async () => {
      save.disabled = true;
      try {
        const gray = facts.colour === 'Gray';
        download(await pngOf(canvas, gray, facts.xResolution, facts.yResolution),
          stem(file.name) + '.png');
      } finally {
        save.disabled = false;
      }
    });
    tools.appendChild(save);
    if (facts.colour === 'CMYK') {
      const inks = element('button', 'save-tiff', 'Save inks as CMYK TIFF');
      inks.type = 'button';
      inks.addEventListener('click', async () => {
        inks.disabled = true;
        try {
          const result = await inkTiffOf(file);
          if (result.ok) download(result.blob, stem(file.name) + '.tif');
          else section.appendChild(element('p', 'error', result.error));
        } finally {
          inks.disabled = false;
        }
      });
      tools.appendChild(inks);
    }
    showNotes(section, facts.notes, path);
    // From the file given to the image drawn, timed for the benchmark.
    section.dataset.openMilliseconds = String(performance.now() - opened);
    section.dataset.state = 'ready';
  }

  // ---- PNG out -------------------------------------------------------------

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes, crc) {
    let c = crc ^ 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length), 0));
    return out;
  }

  function perMetre(ppi) {
    const value = ppi / METRES_PER_INCH;
    return value >= 0.5 && value < 2147483647 ? Math.round(value) : 0;
  }

  // A PNG of the canvas: gray (one sample a pixel, the red one) or RGB, the
  // resolution in a pHYs chunk when known, rows filtered by "Sub" and
  // deflated by the browser's CompressionStream (zlib's format, as PNG
  // needs). The canvas is read back a band of rows at a time.
  async function pngOf(canvas, gray, xPpi, yPpi) {
    const width = canvas.width;
    const height = canvas.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const samples = gray ? 1 : 3;
    const header = new Uint8Array(13);
    const headerView = new DataView(header.buffer);
    headerView.setUint32(0, width);
    headerView.setUint32(4, height);
    header[8] = 8;
    header[9] = gray ? 0 : 2;
    const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header)];
    const x = perMetre(xPpi);
    const y = perMetre(yPpi);
    if (x > 0 && y > 0) {
      const phys = new Uint8Array(9);
      const physView = new DataView(phys.buffer);
      physView.setUint32(0, x);
      physView.setUint32(4, y);
      phys[8] = 1; // the metre
      parts.push(chunk('pHYs', phys));
    }
    const deflate = new CompressionStream('deflate');
    const writer = deflate.writable.getWriter();
    const compressed = new Response(deflate.readable).arrayBuffer();
    const stride = 1 + width * samples;
    for (let top = 0; top < height; top += PNG_BAND_ROWS) {
      const rows = Math.min(PNG_BAND_ROWS, height - top);
      const rgba = context.getImageData(0, top, width, rows).data;
      const filtered = new Uint8Array(rows * stride);
      for (let r = 0; r < rows; r++) {
        const out = r * stride;
        const into = r * width * 4;
        filtered[out] = 1; // Sub: each sample less the one a pixel before
        if (gray) {
          let before = 0;
          for (let i = 0; i < width; i++) {
            const v = rgba[into + 4 * i];
            filtered[out + 1 + i] = (v - before) & 0xff;
            before = v;
          }
        } else {
          let br = 0, bg = 0, bb = 0;
          for (let i = 0, o = out + 1; i < width; i++, o += 3) {
            const p = into + 4 * i;
            const r0 = rgba[p], g0 = rgba[p + 1], b0 = rgba[p + 2];
            filtered[o] = (r0 - br) & 0xff;
            filtered[o + 1] = (g0 - bg) & 0xff;
            filtered[o + 2] = (b0 - bb) & 0xff;
            br = r0; bg = g0; bb = b0;
          }
        }
      }
      await writer.write(filtered);
    }
    await writer.close();
    const stream = new Uint8Array(await compressed);
    // IDAT chunks of at most 1 MiB each.
    for (let at = 0; at < stream.length; at += 1 << 20) {
      parts.push(chunk('IDAT', stream.subarray(at, Math.min(stream.length, at + (1 << 20)))));
    }
    parts.push(chunk('IEND', new Uint8Array(0)));
    return new Blob(parts, { type: 'image/png' });
  }

  // ---- CMYK TIFF out -------------------------------------------------------

  // The inks of a CMYK file as a separated TIFF (baseline, uncompressed, one
  // strip; InkSet CMYK, 0 = no ink, as `ctconv decode --keep-cmyk` writes
  // them), with the file's resolution. The file is read again for it, its
  // inks handed over a band at a time.
  async function inkTiffOf(file) {
    const path = '/in/' + (++serial) + '.sct';
    const bands = [];
    program.ctwInksPut = (pointer, bytes) => {
      try {
        bands.push(program.HEAPU8.slice(pointer, pointer + bytes));
        return 1;
      } catch (e) {
        return 0;
      }
    };
    let answer;
    try {
      program.FS.writeFile(path, new Uint8Array(await file.arrayBuffer()), { canOwn: true });
      answer = JSON.parse(program.ccall('ctw_read_inks', 'string', ['string'], [path]));
    } finally {
      try { program.FS.unlink(path); } catch (e) { /* never written */ }
      program.ctwInksPut = null;
    }
    if (!answer.ok) return answer;
    return { ok: true, blob: new Blob([tiffHeader(answer.width, answer.height, answer.xResolution,
      answer.yResolution), ...bands], { type: 'image/tiff' }) };
  }

  // Everything of the TIFF before its pixels: the header, one IFD and the
  // values it points to.
  function tiffHeader(width, height, xPpi, yPpi) {
    const withResolution = xPpi > 0 && yPpi > 0;
    const entries = [
      [256, 4, 1, width], [257, 4, 1, height], [258, 3, 4, 'bits'], [259, 3, 1, 1],
      [262, 3, 1, 5], [273, 4, 1, 'data'], [277, 3, 1, 4], [278, 4, 1, height],
      [279, 4, 1, width * height * 4],
    ];
    if (withResolution) entries.push([282, 5, 1, 'x'], [283, 5, 1, 'y']);
    entries.push([284, 3, 1, 1]);
    if (withResolution) entries.push([296, 3, 1, 2]);
    entries.push([332, 3, 1, 1]);
    const ifd = 8;
    const values = ifd + 2 + entries.length * 12 + 4;
    const bits = values;
    const x = bits + 8;
    const y = x + 8;
    const data = y + 8;
    const bytes = new Uint8Array(data);
    const view = new DataView(bytes.buffer);
    bytes.set([0x49, 0x49, 42, 0]);
    view.setUint32(4, ifd, true);
    view.setUint16(ifd, entries.length, true);
    const where = { bits, data, x, y };
    entries.forEach(([tag, type, count, value], i) => {
      const at = ifd + 2 + i * 12;
      view.setUint16(at, tag, true);
      view.setUint16(at + 2, type, true);
      view.setUint32(at + 4, count, true);
      const v = typeof value === 'string' ? where[value] : value;
      if (type === 3 && count === 1) view.setUint16(at + 8, v, true);
      else view.setUint32(at + 8, v, true);
    });
    for (let i = 0; i < 4; i++) view.setUint16(bits + 2 * i, 8, true);
    // Resolutions to a hundredth of a pixel per inch, as the hosts write them.
    view.setUint32(x, Math.round(xPpi * 100), true);
    view.setUint32(x + 4, 100, true);
    view.setUint32(y, Math.round(yPpi * 100), true);
    view.setUint32(y + 4, 100, true);
    return bytes;
  }

  // ---- PNG and JPEG in, Scitex CT files out ---------------------------------

  // The resolution an image file states: PNG pHYs (per metre), JPEG JFIF
  // density (per inch or per centimetre). Null when it states none.
  function statedResolution(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.length > 8 && bytes[0] === 137 && bytes[1] === 80 && bytes[2] === 78) {
      for (let at = 8; at + 12 <= bytes.length;) {
        const length = view.getUint32(at);
        const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
        if (type === 'pHYs' && length === 9 && at + 17 <= bytes.length && bytes[at + 16] === 1) {
          return [inchesFromPerMetre(view.getUint32(at + 8)), inchesFromPerMetre(view.getUint32(at + 12))];
        }
        if (type === 'IDAT' || type === 'IEND') break;
        at += 12 + length;
      }
    } else if (bytes.length > 18 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff &&
               bytes[3] === 0xe0 && String.fromCharCode(...bytes.subarray(6, 11)) === 'JFIF\u0000') {
      const units = bytes[13];
      const x = view.getUint16(14);
      const y = view.getUint16(16);
      if (x > 0 && y > 0 && units === 1) return [x, y];
      if (x > 0 && y > 0 && units === 2) return [x * 2.54, y * 2.54];
    }
    return null;
  }

  // Pixels per inch for a pHYs value: the value with the fewest decimals that
  // gives the same pixels per metre (150 ppi is stored as 5906 and read as 150).
  function inchesFromPerMetre(value) {
    const exact = value * METRES_PER_INCH;
    for (const scale of [1, 10, 100]) {
      const candidate = Math.round(exact * scale) / scale;
      if (perMetre(candidate) === value) return candidate;
    }
    return exact;
  }

  function isGray(data) {
    for (let i = 0; i < data.length; i += 4) {
      if (data[i] !== data[i + 1] || data[i] !== data[i + 2]) return false;
    }
    return true;
  }

  async function openImage(file, section) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let bitmap;
    try {
      bitmap = await createImageBitmap(new Blob([bytes], { type: file.type }),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (e) {
      showFailure(section, 'the browser cannot decode this image');
      return;
    }
    const refusal = program.ccall('ctw_size_refusal', 'string', ['number', 'number'],
      [bitmap.width, bitmap.height]);
    if (refusal !== '') {
      bitmap.close();
      showFailure(section, refusal);
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    const gray = isGray(context.getImageData(0, 0, canvas.width, canvas.height).data);
    const stated = statedResolution(bytes);
    const facts = element('p', 'facts', canvas.width + 'x' + canvas.height + ', ' +
      (stated ? resolutionText(stated[0], stated[1]) : 'resolution unknown') + ', ' +
      (gray ? 'gray' : 'colour'));
    section.appendChild(facts);
    const tools = addView(section, canvas);

    const xInput = element('input', 'x-resolution');
    const yInput = element('input', 'y-resolution');
    for (const [input, value] of [[xInput, stated && stated[0]], [yInput, stated && stated[1]]]) {
      input.type = 'text';
      input.inputMode = 'decimal';
      input.value = value ? number(value) : '';
      input.placeholder = 'ppi';
    }
    const resolution = element('label', '', 'Resolution ');
    resolution.append(xInput, ' x ', yInput, ' ppi');
    const kind = element('select', 'kind');
    kind.append(new Option('RGB', '0'), new Option('Gray', '1'));
    kind.options[1].disabled = !gray;
    if (gray) kind.value = '1';
    const padBox = element('input', 'pad');
    padBox.type = 'checkbox';
    const pad = element('label', '', ' pad odd lines (for ImageMagick)');
    pad.prepend(padBox);
    const save = element('button', 'save-ct', 'Save as Scitex CT');
    save.type = 'button';
    const words = element('p', 'error');
    tools.append(resolution, kind, pad, save);
    section.appendChild(words);
    save.addEventListener('click', () => {
      words.textContent = '';
      const x = xInput.value.trim() === '' ? 0 : Number(xInput.value);
      const y = yInput.value.trim() === '' ? x : Number(yInput.value);
      if (!(x >= 0) || !(y >= 0) || !Number.isFinite(x) || !Number.isFinite(y) ||
          (x === 0) !== (y === 0)) {
        words.textContent = 'the resolution must be a number above 0, or empty for none';
        return;
      }
      const name = plainName(stem(file.name) + '.sct');
      const result = saveCt(canvas, name, Number(kind.value), padBox.checked, x, y);
      if (!result.ok) {
        words.textContent = result.error;
        return;
      }
      download(new Blob([result.bytes], { type: 'image/x-sct' }), name);
    });
    section.dataset.state = 'ready';
  }

  // Writes the canvas as a Scitex CT file through the program; its bytes, or
  // the program's words.
  function saveCt(canvas, name, kind, pad, x, y) {
    const context = canvas.getContext('2d', { willReadFrequently: true });
    const width = canvas.width;
    program.ctwRowsGet = (pointer, first, count) => {
      const rows = context.getImageData(0, first, width, count).data;
      program.HEAPU8.set(rows, pointer);
      return 1;
    };
    try {
      const answer = JSON.parse(program.ccall('ctw_write', 'string',
        ['string', 'number', 'number', 'number', 'number', 'number', 'number'],
        [name, width, canvas.height, kind, pad ? 1 : 0, x, y]));
      if (!answer.ok) return answer;
      answer.bytes = program.FS.readFile(name);
      return answer;
    } finally {
      program.ctwRowsGet = null;
      try { program.FS.unlink(name); } catch (e) { /* not written */ }
    }
  }

  // ---- Files in --------------------------------------------------------------

  function isImage(file) {
    return file.type === 'image/png' || file.type === 'image/jpeg';
  }

  function add(file) {
    const section = element('section', 'file');
    section.dataset.state = 'reading';
    section.dataset.name = file.name;
    section.appendChild(element('h2', '', file.name));
    list.appendChild(section);
    queue = queue.then(async () => {
      try {
        await (isImage(file) ? openImage(file, section) : openCt(file, section));
      } catch (e) {
        showFailure(section, 'the page failed: ' + (e && e.message ? e.message : e));
      }
    });
  }

  function addAll(files) {
    for (const file of files) add(file);
  }

  document.getElementById('files').addEventListener('change', (event) => {
    addAll(event.target.files);
    event.target.value = '';
  });
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dropping'));
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    document.body.classList.remove('dropping');
    addAll(event.dataTransfer.files);
  });

  createCtProgram({ print: () => {}, printErr: () => {} }).then((ready) => {
    program = ready;
    program.FS.mkdir('/in');
    program.FS.mkdir('/out');
    program.FS.chdir('/out');
    status.textContent = 'Ready.';
    status.dataset.state = 'ready';
    started();
  }, (error) => {
    status.textContent = 'This browser cannot run the page: ' + error;
    status.dataset.state = 'failed';
  });
})();
