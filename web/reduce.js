// SPDX-License-Identifier: MIT
// A bi-level page reduced step x step to greys, from its packed rows (the
// most significant bit of each byte first, 1 = black).  Each reduced pixel
// is the share of white among the image pixels it covers: 255 - round(255 *
// black / covered).
//
// A 600 dpi page shown at fit width is a few million bytes of rows, most
// of them blank: rows are scanned 32 bits at a time, and each byte with ink
// adds its black pixels to the (up to four) reduced columns it falls in at
// once, by one table lookup giving four 8-bit counts.  These are spread into
// the columns once per reduced row, not once per image row.

// Image rows whose counts can be summed in 8 bits: 31 x 8 black pixels.
const FLUSH_ROWS = 31;

export class Reducer {
  /**
   * For pages `width` pixels wide, reduced `step` (2 or more) times in each
   * direction: `width` becomes ceil(width / step) columns.
   */
  constructor(width, step) {
    if (!(Number.isInteger(width) && width > 0 && Number.isInteger(step) && step >= 2))
      throw new RangeError(`no reduction of a ${width} pixels wide page by ${step}`);
    this.width = width;
    this.step = step;
    this.stride = Math.ceil(width / 8);
    this.columns = Math.ceil(width / step);
    const { stride } = this;
    // Byte i's pixels start in column firsts[i]; tables[bases[i] + b] holds
    // the black pixels of byte value b in that column and the three after
    // it, 8 bits each.  A byte's split depends only on where its first
    // pixel falls inside a column (fewer than ten different splits), and
    // the last byte's on the page's width: its bits past it count nothing.
    this.firsts = new Uint32Array(stride);
    this.bases = new Uint32Array(stride);
    const keys = new Map();
    const tables = [];
    for (let i = 0; i < stride; i++) {
      const start = 8 * i;
      const offset = start % step;
      const bits = Math.min(8, width - start);
      // Offsets that keep all 8 pixels in one column split alike.
      const key = `${offset + 8 <= step ? 0 : offset}/${bits}`;
      if (!keys.has(key)) {
        keys.set(key, tables.length);
        const table = new Uint32Array(256);
        for (let b = 1; b < 256; b++) {
          for (let k = 0; k < bits; k++)
            if (b & (0x80 >> k)) table[b] += 1 << (8 * Math.floor((offset + k) / step));
        }
        tables.push(table);
      }
      this.firsts[i] = Math.floor(start / step);
      this.bases[i] = 256 * keys.get(key);
    }
    this.tables = new Uint32Array(256 * tables.length);
    tables.forEach((table, n) => this.tables.set(table, 256 * n));
    this.sums = new Uint32Array(stride);
    // The bytes whose sums are not zero, sumsUsed of them.
    this.used = new Uint32Array(stride);
    this.sumsUsed = 0;
    this.counts = new Uint32Array(this.columns + 4);
    // Black count -> pixel for columns covering step x step pixels.
    this.shades = new Uint32Array(step * step + 1);
    this.shadesOf = null;
    this.data = null;
    this.words = null;
  }

  /**
   * Reduced row `row` from image rows row * step .. row * step + step - 1,
   * of which only those before `rows` are counted (at least one must be),
   * written to out[at .. at + columns - 1] as palette[grey] (palette: 256
   * entries, a 32-bit pixel for each grey, or the greys themselves).
   */
  row(data, rows, row, out, at, palette) {
    const { step, stride, counts, columns } = this;
    const words = this.wordsOf(data);
    const y0 = row * step;
    const y1 = Math.min(y0 + step, rows);
    counts.fill(0);
    let ink = false;
    for (let y = y0; y < y1; y++) {
      this.add(data, words, y * stride);
      if ((y - y0) % FLUSH_ROWS === FLUSH_ROWS - 1 || y === y1 - 1) ink = this.flush() || ink;
    }
    if (!ink) {
      out.fill(palette[255], at, at + columns);
      return;
    }
    const covered = y1 - y0;
    if (covered === step) {
      const shades = this.shadesFor(palette);
      for (let c = 0; c < columns - 1; c++) out[at + c] = shades[counts[c]];
    } else {
      for (let c = 0; c < columns - 1; c++) out[at + c] = palette[grey(counts[c], covered * step)];
    }
    out[at + columns - 1] = palette[grey(counts[columns - 1], covered * (this.width - (columns - 1) * step))];
  }

  /** The pixel for each black count of a full step x step column. */
  shadesFor(palette) {
    if (this.shadesOf !== palette) {
      this.shadesOf = palette;
      const all = this.step * this.step;
      for (let n = 0; n <= all; n++) this.shades[n] = palette[grey(n, all)];
    }
    return this.shades;
  }

  /** data as 32-bit words when its rows can be read so, else null. */
  wordsOf(data) {
    if (this.data !== data) {
      this.data = data;
      this.words = data.byteOffset % 4 === 0 ? new Uint32Array(data.buffer, data.byteOffset, data.length >> 2) : null;
    }
    return this.words;
  }

  /** One image row's black pixels added to the byte sums. */
  add(data, words, start) {
    const end = start + this.stride;
    let p = start;
    if (words !== null) {
      for (; p < end && (p & 3) !== 0; p++) if (data[p] !== 0) this.addByte(p - start, data[p]);
      const last = end >> 2;
      for (let k = p >> 2; k < last; k++) {
        if (words[k] === 0) continue;
        for (let q = k << 2, stop = q + 4; q < stop; q++) if (data[q] !== 0) this.addByte(q - start, data[q]);
      }
      p = Math.max(p, last << 2);
    }
    for (; p < end; p++) if (data[p] !== 0) this.addByte(p - start, data[p]);
  }

  /** Byte i of a row, of value b (not 0), added to the sums. */
  addByte(i, b) {
    const { sums } = this;
    if (sums[i] === 0) this.used[this.sumsUsed++] = i;
    sums[i] += this.tables[this.bases[i] + b];
  }

  /** The byte sums spread into the column counts and cleared; whether any was black. */
  flush() {
    const { sums, counts, firsts, used } = this;
    const n = this.sumsUsed;
    for (let u = 0; u < n; u++) {
      const i = used[u];
      const s = sums[i];
      sums[i] = 0;
      const c = firsts[i];
      counts[c] += s & 0xff;
      counts[c + 1] += (s >>> 8) & 0xff;
      counts[c + 2] += (s >>> 16) & 0xff;
      counts[c + 3] += s >>> 24;
    }
    this.sumsUsed = 0;
    return n > 0;
  }
}

/** The grey of `covered` pixels of which `black` are black: the share of white. */
function grey(black, covered) {
  return 255 - (((255 * black) / covered + 0.5) | 0);
}
