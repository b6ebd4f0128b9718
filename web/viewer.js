// SPDX-License-Identifier: MIT
// The viewer page: opens a file, hands it to the worker, paints the rows it
// sends back into the canvas and fills in the info panel.  The canvas always
// holds the page at one canvas pixel per image pixel; zoom only changes its
// CSS size, so what is exported (and read back) is the decoded page itself.

const $ = (id) => document.getElementById(id);

// The package is imported dynamically: the handlers below are in place at
// once (a file chosen while the WebAssembly is still loading waits for it),
// and a missing package is reported on the page.
let rowBytes;
let toRGBA;
// The decoder's default pixel limit: an announced height beyond it is not
// trusted for sizing the canvas.
let maxPixels;
const ready = import('./bifax/bifax.js').then((bifax) => {
  ({ rowBytes, toRGBA, DEFAULT_MAX_PIXELS: maxPixels } = bifax);
  return true;
}, (err) => {
  say(`The bifax package did not load (${err.message}): build it with make wasm.`, true);
  fileInput.disabled = true;
  return false;
});
const viewer = $('viewer');
const stage = $('stage');
const canvas = $('canvas');
const context = canvas.getContext('2d');
const fileInput = $('file');
const statusLine = $('status');
const buttons = {
  fit: $('zoom-fit'), actual: $('zoom-100'), zoomIn: $('zoom-in'), zoomOut: $('zoom-out'),
  prev: $('page-prev'), next: $('page-next'), save: $('save-png'),
};

// Chromium's limits for one canvas; larger pages are decoded and described
// but not shown.
const MAX_SIDE = 32767;
const MAX_AREA = 268435456;
const ZOOMS = [0.125, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8];
// Rows converted to RGBA at a time when a whole page is repainted.
const BAND = 512;
const MAX_MARKERS = 1000;

/** One page: its packed rows as they arrive, and what is known about it. */
class Page {
  constructor(width, height) {
    this.width = width;
    this.height = height; // announced, then final
    this.rows = 0;
    this.data = new Uint8Array(0);
    this.info = null;
    this.streamBytes = null;
    this.compression = null;
    this.photometric = null;
  }

  add(first, count, rows) {
    const stride = rowBytes(this.width);
    const end = (first + count) * stride;
    if (end > this.data.length) {
      // Grow by doubling: the announced height is not trusted for memory.
      const grown = new Uint8Array(Math.max(end, this.data.length * 2));
      grown.set(this.data.subarray(0, this.rows * stride));
      this.data = grown;
    }
    this.data.set(rows.subarray(0, count * stride), first * stride);
    this.rows = Math.max(this.rows, first + count);
  }
}

const doc = {
  id: 0,
  name: '',
  kind: null,
  fileBytes: 0,
  pages: [],
  count: 0,
  index: 0,
  error: null,
  zoom: 'fit', // 'fit' or a scale
};

let worker = null;
let working = false;

function newWorker() {
  const w = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  w.onmessage = ({ data }) => {
    if (data.id === doc.id) receive(data);
  };
  w.onerror = (event) => {
    event.preventDefault();
    working = false;
    fail(`the decoding worker failed: ${event.message || 'could not start it'}`);
  };
  return w;
}

async function openFile(file) {
  if (!file || !(await ready)) return;
  if (working) {
    // A decode still running for the last file: drop it with its worker.
    worker.terminate();
    worker = null;
  }
  worker ??= newWorker();
  Object.assign(doc, {
    id: doc.id + 1, name: file.name, kind: null, fileBytes: file.size, pages: [], count: 0, index: 0, error: null,
  });
  const id = doc.id;
  setState('loading');
  say(`Reading ${file.name}…`);
  showPage();
  let buffer;
  try {
    buffer = await file.arrayBuffer();
  } catch (err) {
    if (id === doc.id) fail(`cannot read ${file.name}: ${err.message}`);
    return;
  }
  if (id !== doc.id) return;
  working = true;
  worker.postMessage({ id, name: file.name, buffer }, [buffer]);
}

function receive(message) {
  switch (message.type) {
    case 'begin':
      doc.kind = message.kind;
      doc.fileBytes = message.fileBytes;
      say(`Decoding ${doc.name}…`);
      break;
    case 'size':
      doc.pages[message.page] = new Page(message.width, message.height);
      doc.count = Math.max(doc.count, message.page + 1);
      if (message.page === doc.index) showPage();
      break;
    case 'rows': {
      const page = doc.pages[message.page];
      page.add(message.first, message.count, message.data);
      if (message.page === doc.index) paintNew(page, message.first, message.count);
      break;
    }
    case 'page': {
      const page = new Page(message.width, message.height);
      page.add(0, message.height, message.data);
      page.compression = message.compression;
      page.photometric = message.photometric;
      doc.pages[message.page] = page;
      doc.count = Math.max(doc.count, message.pages);
      if (message.page === doc.index) showPage();
      else updateControls();
      break;
    }
    case 'info': {
      const page = doc.pages[message.page] ?? (doc.pages[message.page] = new Page(0, 0));
      page.info = message.info;
      page.streamBytes = message.streamBytes;
      if (message.page === doc.index) showInfo();
      break;
    }
    case 'done':
      working = false;
      finish(message);
      break;
    case 'fail':
      working = false;
      fail(`${doc.name}: ${message.message}`);
      break;
    default:
      break;
  }
}

function finish({ pages, error }) {
  doc.count = pages;
  doc.error = error;
  const page = doc.pages[error ? error.page : 0];
  if (!error) {
    // NEWLEN may have lowered the height: the page is what was delivered.
    if (page && doc.kind === 'stream') page.height = page.rows;
    showPage(false);
    setState('done');
    const size = page ? `${page.width} × ${page.height} pixels` : '';
    say(doc.count > 1 ? `${doc.name}: ${doc.count} pages, page 1 is ${size}.` : `${doc.name}: ${size}.`);
    return;
  }
  if (page && page.height < page.rows) page.height = page.rows;
  const moved = error.page !== doc.index;
  doc.index = error.page;
  showPage(moved);
  setState('damaged');
  const reason = `${error.message} (code ${hex(error.code)})`;
  if (!page || page.rows === 0) {
    say(`${doc.name}: no image${doc.count > 1 ? ` on page ${error.page + 1}` : ''}. ${reason}`, true);
    return;
  }
  const where = doc.count > 1 ? `page ${error.page + 1}, ` : '';
  const expected = page.height > page.rows ? ` of ${page.height}` : '';
  say(`${doc.name}: damaged — ${where}${page.rows}${expected} rows decoded. ${reason}`, true);
}

function fail(text) {
  setState('failed');
  say(text, true);
  updateControls();
}

function setState(state) {
  viewer.dataset.state = state;
}

function say(text, isError = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('error', isError);
}

function hex(code) {
  return `0x${code.toString(16).padStart(2, '0')}`;
}

function number(n) {
  return n.toLocaleString('en-US');
}

/* The canvas */

function current() {
  return doc.pages[doc.index] ?? null;
}

/** Canvas rows for a page: its announced height when that is believable. */
function canvasRows(page) {
  const announced = page.height > 0 && page.width * page.height <= maxPixels ? page.height : 0;
  return Math.max(announced, page.rows);
}

function fits(width, height) {
  return width <= MAX_SIDE && height <= MAX_SIDE && width * height <= MAX_AREA;
}

/**
 * Sizes the canvas for the current page and paints all its rows: always
 * for another page (repaint), else only if its size changed.
 */
function showPage(repaint = true) {
  const page = current();
  let width = 0;
  let height = 0;
  if (page && page.width > 0 && fits(page.width, canvasRows(page))) {
    width = page.width;
    height = canvasRows(page);
  }
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width; // clears it
    canvas.height = height;
    repaint = true;
  } else if (repaint) {
    context.clearRect(0, 0, width, height);
  }
  if (repaint && width > 0) paint(page, 0, page.rows);
  $('hint').hidden = page !== null;
  canvas.setAttribute('aria-label', page
    ? `Page ${doc.index + 1} of ${doc.name}, ${page.width} × ${page.height} pixels`
    : 'No page');
  applyZoom();
  updateControls();
  showInfo();
}

/** Paints rows that just arrived, growing the canvas when the stream runs past it. */
function paintNew(page, first, count) {
  const end = first + count;
  if (end > canvas.height || canvas.width !== page.width) {
    const grown = Math.max(end, Math.min(canvas.height * 2, MAX_SIDE));
    if (!fits(page.width, grown)) return;
    canvas.width = page.width;
    canvas.height = grown;
    paint(page, 0, page.rows);
    applyZoom();
    return;
  }
  paint(page, first, count);
}

function paint(page, first, count) {
  const stride = rowBytes(page.width);
  for (let y = first; y < first + count; y += BAND) {
    const rows = Math.min(BAND, first + count - y);
    const band = { width: page.width, height: rows, data: page.data.subarray(y * stride, (y + rows) * stride) };
    context.putImageData(new ImageData(toRGBA(band), page.width, rows), 0, y);
  }
}

/* Zoom */

function scale() {
  if (doc.zoom !== 'fit') return doc.zoom;
  const page = current();
  if (!page || canvas.width === 0) return 1;
  const style = getComputedStyle(stage);
  const room = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  return Math.max(room, 1) / canvas.width;
}

function applyZoom() {
  const s = scale();
  canvas.style.width = `${canvas.width * s}px`;
  canvas.style.height = `${canvas.height * s}px`;
  // Reduced pages read better smoothed; enlarged ones should show their pixels.
  canvas.classList.toggle('pixelated', s >= 1);
  const percent = `${Math.round(s * 100)} %`;
  $('zoom-level').textContent = doc.zoom !== 'fit' ? percent : canvas.width > 0 ? `Fit (${percent})` : 'Fit';
  buttons.fit.setAttribute('aria-pressed', String(doc.zoom === 'fit'));
  buttons.actual.setAttribute('aria-pressed', String(doc.zoom === 1));
}

function setZoom(zoom) {
  doc.zoom = zoom;
  applyZoom();
}

function stepZoom(direction) {
  const s = scale();
  const next = direction > 0 ? ZOOMS.find((z) => z > s * 1.001) : ZOOMS.findLast((z) => z < s * 0.999);
  if (next !== undefined) setZoom(next);
}

/* Pages and controls */

function goTo(index) {
  if (index < 0 || index >= doc.count || index === doc.index || !doc.pages[index]) return;
  doc.index = index;
  showPage();
  const page = current();
  say(`${doc.name}: page ${index + 1} of ${doc.count}, ${page.width} × ${page.height} pixels.`);
}

function updateControls() {
  const many = doc.count > 1;
  buttons.prev.disabled = !many || doc.index === 0 || !doc.pages[doc.index - 1];
  buttons.next.disabled = !many || doc.index >= doc.count - 1 || !doc.pages[doc.index + 1];
  $('page-number').textContent = doc.count > 0 ? `${doc.index + 1} / ${doc.count}` : '–';
  buttons.save.disabled = canvas.width === 0 || canvas.height === 0;
}

function savePng() {
  if (buttons.save.disabled) return;
  const base = doc.name.replace(/\.[^.]*$/, '') || 'page';
  const name = doc.count > 1 ? `${base}-${doc.index + 1}.png` : `${base}.png`;
  canvas.toBlob((blob) => {
    if (!blob) {
      say('The page could not be turned into a PNG.', true);
      return;
    }
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }, 'image/png');
}

/* The info panel */

function fill(list, entries) {
  list.replaceChildren();
  for (const [term, value] of entries) {
    if (value === null || value === undefined) continue;
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    list.append(dt, dd);
  }
}

const COMPRESSIONS = { 9: 'T.85', 34661: 'JBIG' };
const PHOTOMETRIC = { 0: 'white is 0', 1: 'black is 0' };

function showInfo() {
  const page = current();
  const summary = [];
  if (doc.name) summary.push(['File', doc.name], ['File size', `${number(doc.fileBytes)} bytes`]);
  if (doc.kind === 'tiff') {
    summary.push(['Container', `TIFF, page ${doc.index + 1} of ${doc.count}`]);
    if (page && page.compression !== null)
      summary.push(['Compression', `${page.compression}${COMPRESSIONS[page.compression] ? ` (${COMPRESSIONS[page.compression]})` : ''}`]);
    if (page && page.photometric !== null)
      summary.push(['Photometric', `${page.photometric}${PHOTOMETRIC[page.photometric] ? ` (${PHOTOMETRIC[page.photometric]})` : ''}`]);
  }
  if (page && page.width > 0) {
    const raw = rowBytes(page.width) * page.height;
    summary.push(['Size', `${number(page.width)} × ${number(page.height)} pixels`]);
    if (page.rows !== page.height) summary.push(['Rows decoded', number(page.rows)]);
    summary.push(['Raw bits', `${number(raw)} bytes`]);
    if (page.streamBytes !== null) {
      if (doc.kind === 'tiff') {
        const { strips, fileOffset } = page.info;
        const where = strips > 1 ? `in ${strips} strips, the first at byte ${number(fileOffset)}` : `at byte ${number(fileOffset)}`;
        summary.push(['Stream', `${number(page.streamBytes)} bytes ${where}`]);
      }
      if (page.streamBytes > 0) summary.push(['Compression ratio', `${(raw / page.streamBytes).toFixed(1)} : 1`]);
    }
  }
  fill($('summary'), summary);
  showHeader(page?.info ?? null);
}

function showHeader(report) {
  const tbody = $('markers').tBodies[0];
  tbody.replaceChildren();
  // Offsets count from the start of the stream; a page in strips shows its first.
  const of = report && report.strips > 1 ? ` (strip 1 of ${report.strips})` : '';
  $('header-title').textContent = `Header${of}`;
  $('markers-title').textContent = `Markers${of}`;
  if (report === null) {
    fill($('header'), []);
    return;
  }
  const known = report.width !== null;
  fill($('header'), [
    ['Width', known ? number(report.width) : 'header incomplete'],
    ['Height', known ? number(report.height) : null],
    ['Stripe rows', known ? number(report.stripeRows) : null],
    ['AT offset up to', known ? String(report.maxAt) : null],
    ['MY', known ? String(report.my) : null],
    ['Order', known ? hex(report.order) : null],
    ['Options', known ? `${hex(report.options)}${report.optionNames.length ? ` (${report.optionNames.join(' ')})` : ''}` : null],
    ['DL, D', known ? `${report.dl}, ${report.d}` : null],
    ['Planes', known ? String(report.planes) : null],
    ['Fill', known ? hex(report.fill) : null],
    ['Rows decoded', number(report.rows)],
    ['Final height', known ? number(report.finalHeight) : null],
    ['Coded bytes', number(report.codedBytes)],
    ['Bytes used', number(report.consumed)],
    ['Result', `${report.resultText} (${hex(report.result)})`],
  ]);
  const rows = report.markers.slice(0, MAX_MARKERS).map((m) => markerRow(m.offset, m.name, markerValue(m)));
  if (report.markers.length > MAX_MARKERS)
    rows.push(markerRow(null, `… ${number(report.markers.length - MAX_MARKERS)} more`, ''));
  if (report.incomplete)
    rows.push(markerRow(report.incomplete.offset, report.incomplete.name, 'the stream ends inside it'));
  if (rows.length === 0) rows.push(markerRow(null, 'none', ''));
  tbody.append(...rows);
}

function markerRow(offset, name, value) {
  const tr = document.createElement('tr');
  for (const text of [offset === null ? '' : number(offset), name, value]) {
    const td = document.createElement('td');
    td.textContent = text;
    tr.append(td);
  }
  return tr;
}

function markerValue({ name, value }) {
  if (value === null) return '';
  if (value instanceof Uint8Array) {
    const text = new TextDecoder().decode(value.subarray(0, 200));
    return `“${text}${value.length > 200 ? '…' : ''}” (${number(value.length)} bytes)`;
  }
  if (typeof value === 'object')
    return `from row ${number(value.row)}: offset ${value.offset}${value.vertical ? `, ${value.vertical} rows up` : ''}`;
  if (name === 'unknown') return hex(value);
  return number(value);
}

/* Input */

fileInput.addEventListener('change', () => {
  const [file] = fileInput.files;
  openFile(file);
  // Lets the same file be opened again.
  fileInput.value = '';
});

buttons.fit.addEventListener('click', () => setZoom('fit'));
buttons.actual.addEventListener('click', () => setZoom(1));
buttons.zoomIn.addEventListener('click', () => stepZoom(1));
buttons.zoomOut.addEventListener('click', () => stepZoom(-1));
buttons.prev.addEventListener('click', () => goTo(doc.index - 1));
buttons.next.addEventListener('click', () => goTo(doc.index + 1));
buttons.save.addEventListener('click', savePng);

const shortcuts = {
  o: () => fileInput.click(),
  f: () => setZoom('fit'),
  1: () => setZoom(1),
  '+': () => stepZoom(1),
  '=': () => stepZoom(1),
  '-': () => stepZoom(-1),
  '[': () => goTo(doc.index - 1),
  ']': () => goTo(doc.index + 1),
  s: savePng,
};

document.addEventListener('keydown', (event) => {
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  const target = event.target;
  if (target instanceof HTMLElement && (target.isContentEditable || /^(TEXTAREA|SELECT)$/.test(target.tagName)
      || (target.tagName === 'INPUT' && target.type !== 'file'))) return;
  let action = shortcuts[event.key];
  // PageUp and PageDown turn pages only when there are pages to turn;
  // otherwise they scroll as usual.
  if (doc.count > 1 && event.key === 'PageUp') action = () => goTo(doc.index - 1);
  if (doc.count > 1 && event.key === 'PageDown') action = () => goTo(doc.index + 1);
  if (!action) return;
  event.preventDefault();
  action();
});

// Dropping a file anywhere on the page opens it.
let dragDepth = 0;
const carriesFiles = (event) => event.dataTransfer && [...event.dataTransfer.types].includes('Files');
document.addEventListener('dragenter', (event) => {
  if (!carriesFiles(event)) return;
  dragDepth++;
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) document.body.classList.remove('dropping');
});
document.addEventListener('dragover', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dropping');
  openFile(event.dataTransfer.files[0]);
});

new ResizeObserver(() => {
  if (doc.zoom === 'fit') applyZoom();
}).observe(stage);

// Started now, so the module is compiled by the time a file is chosen.
worker = newWorker();
updateControls();
