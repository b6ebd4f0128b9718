// SPDX-License-Identifier: MIT
// The viewer page: opens a file and hands it, with the canvas, to the
// worker, which decodes and paints it there; this thread sizes the canvas,
// turns pages and fills in the info panel, so it stays free while a large
// page arrives.  Zoom and the page's aspect set the canvas's CSS size; the
// worker, told the zoom and the room, keeps the canvas no larger than that
// (one pixel per image pixel from 100 % up) and exports the decoded page
// itself, at one pixel per image pixel.

const $ = (id) => document.getElementById(id);

const viewer = $('viewer');
const stage = $('stage');
let canvas = $('canvas');
const fileInput = $('file');
const statusLine = $('status');
const buttons = {
  fit: $('zoom-fit'), actual: $('zoom-100'), zoomIn: $('zoom-in'), zoomOut: $('zoom-out'),
  prev: $('page-prev'), next: $('page-next'), save: $('save-png'),
};

const ZOOMS = [0.125, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8];
const MAX_MARKERS = 1000;
// Rows of the markers list built in one task.
const MARKER_CHUNK = 100;
// Pixels drawn at most this many times as tall as wide (or the reverse);
// a resolution past it is listed but not trusted for the shape.
const MAX_ASPECT = 16;

/** One page: what the worker said about it. */
class Page {
  constructor({ width = 0, height = 0, dpi = null, compression = null, photometric = null, error = null } = {}) {
    this.width = width;
    this.height = height; // announced, then final
    this.rows = 0; // decoded so far
    this.dpi = dpi;
    this.compression = compression;
    this.photometric = photometric;
    this.error = error; // refused before decoding, or stopped while decoding
    this.complete = false;
    this.info = null;
    this.streamBytes = null;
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
  broken: null, // a fault after the last readable page (a file cut short)
  canvasWidth: 0,
  canvasHeight: 0,
  zoom: 'fit', // 'fit' or a scale
};

let worker = null;
let working = false;
let exporting = false;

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

/**
 * A fresh canvas in the old one's place: a canvas handed to a worker is
 * that worker's for good.
 */
function freshCanvas() {
  const fresh = document.createElement('canvas');
  for (const name of ['id', 'role', 'aria-label']) fresh.setAttribute(name, canvas.getAttribute(name));
  fresh.width = 0;
  fresh.height = 0;
  canvas.replaceWith(fresh);
  canvas = fresh;
}

function openFile(file) {
  if (!file) return;
  if (working) {
    // A decode still running for the last file: drop it with its worker.
    worker.terminate();
    worker = null;
  }
  worker ??= newWorker();
  Object.assign(doc, {
    id: doc.id + 1, name: file.name, kind: null, fileBytes: file.size, pages: [], count: 0, index: 0, broken: null,
    canvasWidth: 0, canvasHeight: 0,
  });
  exporting = false;
  freshCanvas();
  setState('loading');
  say(`Reading ${file.name}…`);
  showPage();
  // The File itself goes to the worker, which reads it: this thread never
  // holds the file's bytes.
  working = true;
  const offscreen = canvas.transferControlToOffscreen();
  sentView = view();
  worker.postMessage({ type: 'open', id: doc.id, name: file.name, file, canvas: offscreen, view: sentView }, [offscreen]);
}

function receive(message) {
  switch (message.type) {
    case 'begin':
      doc.kind = message.kind;
      doc.fileBytes = message.fileBytes;
      say(`Decoding ${doc.name}…`);
      break;
    case 'pages':
      doc.pages = message.pages.map((meta) => new Page(meta));
      doc.count = doc.pages.length;
      doc.broken = message.error;
      showPage();
      break;
    case 'size':
      doc.pages[message.page] = new Page(message);
      doc.count = Math.max(doc.count, message.page + 1);
      if (message.page === doc.index) showPage();
      break;
    case 'canvas':
      doc.canvasWidth = message.width;
      doc.canvasHeight = message.height;
      applyZoom();
      updateControls();
      break;
    case 'rows': {
      const page = doc.pages[message.page];
      page.rows = message.rows;
      if (message.page === doc.index) showRows(page);
      break;
    }
    case 'page': {
      const page = doc.pages[message.page];
      Object.assign(page, { rows: message.rows, height: message.height, complete: true });
      if (message.error) page.error = message.error;
      if (message.page === doc.index) {
        working = false;
        pageDone();
      }
      break;
    }
    case 'info': {
      const page = doc.pages[message.page];
      page.info = message.info;
      page.streamBytes = message.streamBytes;
      if (message.page === doc.index) showInfo();
      break;
    }
    case 'png':
      exporting = false;
      if (message.error) say(`The page could not be turned into a PNG: ${message.error}.`, true);
      else download(message.blob);
      break;
    case 'fail':
      working = false;
      fail(`${doc.name}: ${message.message}`);
      break;
    default:
      break;
  }
}

/** The page shown is complete, or as complete as it will get. */
function pageDone() {
  const page = current();
  showPage();
  const of = doc.count > 1 ? `page ${doc.index + 1} of ${doc.count}, ` : '';
  const after = doc.broken ? ` The file breaks off after page ${doc.count}: ${pageText(doc.broken)}` : '';
  if (!page.error) {
    setState('done');
    say(`${doc.name}: ${of}${page.width} × ${page.height} pixels${dpiText(page, ', ')}.${after}`, doc.broken !== null);
    return;
  }
  setState('damaged');
  const reason = `${pageText(page.error)}${page.error.code !== null ? ` (code ${hex(page.error.code)})` : ''}`;
  if (page.rows === 0) {
    say(`${doc.name}: no image${doc.count > 1 ? ` on page ${doc.index + 1}` : ''}. ${reason}${after}`, true);
    return;
  }
  const expected = page.height > page.rows ? ` of ${page.height}` : '';
  say(`${doc.name}: damaged — ${of}${page.rows}${expected} rows decoded. ${reason}${after}`, true);
}

/** An error's message, naming its page when the file has pages and the message does not. */
function pageText(error) {
  if (doc.kind !== 'tiff' || /^page \d+: /.test(error.message)) return error.message;
  return `page ${error.page + 1}: ${error.message}`;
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

// Made at once: the first number formatted loads the locale's data, which
// is better done before a file arrives.
const numbers = new Intl.NumberFormat('en-US');
numbers.format(0);

function number(n) {
  return numbers.format(n);
}

function rowBytes(width) {
  return Math.ceil(width / 8);
}

/* The page */

function current() {
  return doc.pages[doc.index] ?? null;
}

/** How many times as tall as wide a pixel of the page is drawn (x dpi / y dpi). */
function aspect(page) {
  if (!page?.dpi) return 1;
  const ratio = page.dpi[0] / page.dpi[1];
  return Number.isFinite(ratio) && ratio <= MAX_ASPECT && ratio >= 1 / MAX_ASPECT ? ratio : 1;
}

function dpiText(page, before = '') {
  if (!page?.dpi) return '';
  const [x, y] = page.dpi.map((d) => Number(d.toFixed(2)));
  return `${before}${x === y ? `${x}` : `${x} × ${y}`} dpi`;
}

/** Labels and panel for the page shown. */
function showPage() {
  const page = current();
  $('hint').hidden = page !== null;
  canvas.setAttribute('aria-label', page
    ? `Page ${doc.index + 1} of ${doc.name}, ${page.width} × ${page.height} pixels`
    : 'No page');
  applyZoom();
  updateControls();
  showInfo();
}

/**
 * Rows arrived: the panel counts them, at most once a frame, changing only
 * the count's text so that the page's thread has next to nothing to lay
 * out while a page arrives.
 */
let rowsFrame = 0;
function showRows() {
  if (rowsFrame !== 0) return;
  rowsFrame = requestAnimationFrame(() => {
    rowsFrame = 0;
    const page = current();
    const count = $('summary').querySelector('[data-field="rows"]');
    if (count && page) count.textContent = number(page.rows);
    else if (page && !page.complete) showInfo();
  });
}

/* Zoom */

/**
 * CSS pixels across the stage for the page (its content box), as the
 * ResizeObserver last reported it: reading it from the layout would force
 * one in the middle of a page's arrival.
 */
let stageWidth = 0;
function room() {
  return Math.max(stageWidth, 1);
}

function scale() {
  if (doc.zoom !== 'fit') return doc.zoom;
  if (doc.canvasWidth === 0) return 1;
  return room() / doc.canvasWidth;
}

/** What the worker sizes the canvas by. */
function view() {
  return { zoom: doc.zoom, room: room(), dpr: window.devicePixelRatio || 1 };
}

let sentView = null;

function applyZoom() {
  const shown = view();
  if (sentView === null || ['zoom', 'room', 'dpr'].some((key) => shown[key] !== sentView[key])) {
    worker?.postMessage({ type: 'view', id: doc.id, view: shown });
    sentView = shown;
  }
  const s = scale();
  canvas.style.width = `${doc.canvasWidth * s}px`;
  canvas.style.height = `${doc.canvasHeight * s * aspect(current())}px`;
  // Reduced pages read better smoothed; enlarged ones should show their pixels.
  canvas.classList.toggle('pixelated', s >= 1);
  const percent = `${Math.round(s * 100)} %`;
  $('zoom-level').textContent = doc.zoom !== 'fit' ? percent : doc.canvasWidth > 0 ? `Fit (${percent})` : 'Fit';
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
  if (index < 0 || index >= doc.count || index === doc.index || !doc.pages[index] || doc.kind !== 'tiff') return;
  doc.index = index;
  const page = current();
  working = true;
  setState('loading');
  say(`${doc.name}: page ${index + 1} of ${doc.count}, ${page.width} × ${page.height} pixels…`);
  showPage();
  worker.postMessage({ type: 'show', id: doc.id, page: index });
}

function updateControls() {
  const many = doc.count > 1;
  buttons.prev.disabled = !many || doc.index === 0;
  buttons.next.disabled = !many || doc.index >= doc.count - 1;
  $('page-number').textContent = doc.count > 0 ? `${doc.index + 1} / ${doc.count}` : '–';
  buttons.save.disabled = doc.canvasWidth === 0 || doc.canvasHeight === 0;
}

function savePng() {
  if (buttons.save.disabled || exporting) return;
  exporting = true;
  worker.postMessage({ type: 'export', id: doc.id });
}

function download(blob) {
  const base = doc.name.replace(/\.[^.]*$/, '') || 'page';
  const name = doc.count > 1 ? `${base}-${doc.index + 1}.png` : `${base}.png`;
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/* The info panel */

const filled = new WeakMap();
function fill(list, entries) {
  // Unchanged entries are left alone: nothing to lay out again.
  const key = JSON.stringify(entries);
  if (filled.get(list) === key) return;
  filled.set(list, key);
  list.replaceChildren();
  for (const [term, value] of entries) {
    if (value === null || value === undefined) continue;
    const dt = document.createElement('dt');
    dt.textContent = term;
    const dd = document.createElement('dd');
    dd.textContent = value;
    if (term === 'Rows decoded') dd.dataset.field = 'rows';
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
    if (!page.complete || page.rows !== page.height) summary.push(['Rows decoded', number(page.rows)]);
    summary.push(['Resolution', page.dpi ? dpiText(page) : 'not given']);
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

let markerList = 0;
let headerShown;
function showHeader(report) {
  if (report === headerShown) return;
  headerShown = report;
  // A newer list stops the chunks of an older one.
  const list = ++markerList;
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
  const listed = report.markers.slice(0, MAX_MARKERS);
  const tail = [];
  if (report.markers.length > MAX_MARKERS)
    tail.push(() => markerRow(null, `… ${number(report.markers.length - MAX_MARKERS)} more`, ''));
  if (report.incomplete)
    tail.push(() => markerRow(report.incomplete.offset, report.incomplete.name, 'the stream ends inside it'));
  if (listed.length === 0 && tail.length === 0) tail.push(() => markerRow(null, 'none', ''));
  const build = [...listed.map((m) => () => markerRow(m.offset, m.name, markerValue(m))), ...tail];
  // A long list is built a chunk a task, so that a stream of many markers
  // does not hold up this thread.
  const more = (from) => {
    if (list !== markerList) return;
    const end = Math.min(from + MARKER_CHUNK, build.length);
    tbody.append(...build.slice(from, end).map((make) => make()));
    if (end < build.length) setTimeout(() => more(end));
  };
  more(0);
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

{
  const style = getComputedStyle(stage);
  stageWidth = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
}
new ResizeObserver(([entry]) => {
  stageWidth = entry.contentRect.width;
  if (doc.zoom === 'fit') applyZoom();
}).observe(stage);

// Started now, so the module is compiled by the time a file is chosen.
worker = newWorker();
updateControls();
