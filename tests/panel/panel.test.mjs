// korvo panel in headless Chromium, on a simulated 0x8145 board (16 digital lines, one counter
// block, 64 analog inputs, two DACs). What the page does is checked on the simulated board itself
// (its outputs, through the tool's /api/sim), and what the board does is checked in the page
// (the LEDs, the chart's data behind its pixels in window.korvoChart). The page is laid out at
// 1400 px and checked again at 900 px, where nothing of it may be clipped or stick out. Every wait
// is on a condition with a generous deadline.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const require = createRequire(path.join(root, 'tools/korvo/panel/package.json'));
const puppeteer = require('puppeteer-core');

const TOOL = process.env.KORVO_TOOL || path.join(root, 'build/tools/korvo/korvo');
const SHOTS = process.env.KORVO_SCREENSHOTS || path.join(root, 'build/panel-screenshots');
const DEADLINE = 30000;
const WIDE = 1400, NARROW = 900;
// The library's range names, code 0 to 7 (KORVO.h): what the page must offer, as they are.
const RANGE_NAMES = ['0-10V', '+-10V', '0-5V', '+-5V', '0-2V', '+-2V', '0-1V', '+-1V'];

// Chromium on PATH, or where KORVO_CHROMIUM says.
function findChromium() {
  if (process.env.KORVO_CHROMIUM) return process.env.KORVO_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium not found on PATH (set KORVO_CHROMIUM)');
}

// Starts `korvo panel ...` and resolves with the URL it prints.
function startPanel(args) {
  const child = spawn(TOOL, ['panel', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from korvo panel: ${out}`)), DEADLINE);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/open (http:\/\/\S+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => reject(new Error(`korvo panel exited (${code}): ${out}`)));
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, out })));
  return { child, url, exited, output: () => out };
}

// One plain HTTP request with the headers given (Host and Origin included, which fetch forbids).
function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function until(what, probe) {
  const end = Date.now() + DEADLINE;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let panel, base, browser, page, profile;
const simBoard = async () => JSON.parse((await request(base + 'api/sim')).text).boards[0];
const shot = (id, selector = `#${id}`) =>
  page.$(selector).then((node) => node.screenshot({ path: path.join(SHOTS, `${id}.png`) }));

before(async () => {
  panel = startPanel(['--sim', '0x8145', '--port', '0']);
  base = await panel.url;
  profile = mkdtempSync(path.join(tmpdir(), 'korvo-panel-chromium-'));
  const root = process.getuid?.() === 0;
  browser = await puppeteer.launch({
    executablePath: findChromium(),
    headless: true,
    userDataDir: profile,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...(root ? ['--no-sandbox'] : [])],
  });
  page = await browser.newPage();
  await page.setViewport({ width: WIDE, height: 1300 });
  await page.goto(base);
  await page.waitForFunction(() => window.korvoPanel.board && window.korvoPanel.board.pid === '0x8145',
    { timeout: DEADLINE });
});

after(async () => {
  if (browser) await browser.close();
  if (panel) panel.child.kill('SIGKILL');
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('the board list and the board panel show the library\'s description, and the panels it allows', async () => {
  const row = await page.$eval('#boards tbody tr', (tr) => [...tr.cells].map((c) => c.textContent));
  assert.deepEqual(row, ['0', '0x8145', 'SIM-8145', '53494D0000000001', 'dio:16 ctr:3 adc:64 dac:2']);
  const shown = await page.$$eval('.panel', (nodes) => nodes.filter((n) => !n.hidden).map((n) => n.id));
  assert.deepEqual(shown, ['panel-about', 'panel-dio', 'panel-ctr', 'panel-adc', 'panel-dac', 'panel-sim', 'panel-trace']);
  const facts = await page.$$eval('#about-facts div', (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
  assert.deepEqual(facts, [
    ['Serial number', '53494D0000000001'],
    ['Driver', 'simulated'],
    ['Analog inputs', '64, 16-bit, one range per 4 channels'],
    ['Ranges', RANGE_NAMES.join(' ')],
    ['Fastest rate', '1000000 conversions/s'],
    ['Analog outputs', '2, 16-bit'],
    ['Digital lines', '16 in 2 direction groups'],
    ['Counters', '3 (1 × 8254, 10 MHz clock)'],
    ['EEPROM', '256 bytes'],
    ['Flash', 'none'],
    ['Features', 'adc_stream dac_waveform tristate clear_fifo'],
  ]);
  // As many DAC boxes, counters and range choices as the description says.
  assert.equal(await page.$$eval('#dac-channels .dac', (n) => n.length), 2);
  assert.equal(await page.$$eval('#ctr-table tbody tr', (n) => n.length), 3);
  assert.equal(await page.$$eval('#adc-ranges select', (n) => n.length), 16);
  // The page's own icon, linked and at the address a browser asks for without a link.
  for (const icon of ['favicon.svg', 'favicon.ico']) {
    const res = await request(base + icon);
    assert.equal(res.status, 200, icon);
    assert.match(res.headers['content-type'], /^image\/svg\+xml/);
    assert.match(res.text, /^<svg /);
  }
  assert.equal(await page.$eval('link[rel=icon]', (l) => l.getAttribute('href')), '/favicon.svg');
  await shot('panel-boards');
});

test('before Start the chart is empty and says what to do', async () => {
  const chart = await page.evaluate(() => {
    const hint = document.getElementById('chart-hint');
    return { hint: hint.hidden ? null : hint.textContent.replace(/\s+/g, ' ').trim(), running: window.korvoChart.running,
      canvas: !!document.querySelector('#chart canvas'), points: window.korvoChart.t.length };
  });
  assert.deepEqual(chart, {
    hint: 'No data yet: choose the channels, their ranges and a rate, then press Start to stream the inputs here.',
    running: false, canvas: true, points: 0,
  });
  await shot('panel-adc-empty', '#panel-adc');
});

test('the ranges offered are the library\'s, and the server takes a range by code or name only', async () => {
  const offered = await page.$$eval('#adc-ranges select', (selects) =>
    selects.map((s) => [...s.options].map((o) => [o.value, o.textContent])));
  const expected = RANGE_NAMES.map((name, code) => [String(code), name]);
  for (const options of offered) assert.deepEqual(options, expected);
  const post = (body) => request(base + 'api/board/0/adc/range',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const cases = [
    { range: 5, status: 200, code: 5 },
    { range: '\u00B12', status: 200, code: 5 },
    { range: '-1..1', status: 200, code: 7 },
    { range: 'unipolar 5', status: 200, code: 2 },
    { range: '10', status: 400 },
    { range: 8, status: 400 },
    { range: 1.5, status: 400 },
    { range: '+-10V\u0000', status: 400 },
    { range: '+-3V', status: 400 },
  ];
  for (const c of cases) {
    const res = await post({ group: 15, range: c.range });
    assert.equal(res.status, c.status, `${JSON.stringify(c.range)}: ${res.text}`);
    const reply = JSON.parse(res.text);
    if (c.status === 200) assert.deepEqual([reply.result, reply.code, reply.name], [0, c.code, RANGE_NAMES[c.code]]);
    else assert.equal(reply.error, `"range" is a range code from 0 to 7 or a range name: ${RANGE_NAMES.join(', ')} ` +
      '(also written 0-10, \u00B110, -10..10, unipolar 10, bipolar 10)', JSON.stringify(c.range));
  }
  const group = await post({ group: 16, range: 1 });
  assert.deepEqual([group.status, JSON.parse(group.text).error], [400, '"group" must be a whole number from 0 to 15']);
  const state = JSON.parse((await request(base + 'api/board/0/adc')).text);
  assert.deepEqual([state.ranges[15], state.range_names[15]], [2, '0-5V']);
});

test('values outside what the board has are refused with its valid range, and nothing is sent', async () => {
  const whole = (name, high) => `"${name}" must be a whole number from 0 to ${high}`;
  const cases = [
    ['board/0/dio/line', { line: 16, value: 1 }, whole('line', 15)],
    ['board/0/dio/line', { line: 2.5, value: 1 }, whole('line', 15)],
    ['board/0/dio/directions', { mask: 4 }, whole('mask', 3)],
    ['board/0/ctr/load', { counter: 3, mode: 2, load: 5 }, whole('counter', 2)],
    ['board/0/ctr/frequency', { block: 1, hz: 10 }, whole('block', 0)],
    ['board/0/dac', { channel: 2, counts: 1 }, whole('channel', 1)],
    ['board/0/dac', { channel: 0, counts: 65536 }, whole('counts', 65535)],
    ['sim/0/analog', { channel: 64, volts: 1 }, whole('channel', 63)],
    ['sim/0/digital', { bytes: [1, 2, 3] }, '"bytes" is an array of 1 to 2 bytes'],
    ['board/0/adc/stream?first=0&last=64', undefined, 'channels: first and last are whole numbers from 0 to 63, first not above last'],
    ['board/0/adc/stream?first=1x&last=2', undefined, 'channels: first and last are whole numbers from 0 to 63, first not above last'],
    ['board/0/adc/stream?first=0&last=63&rate=20000', undefined, 'rate: 1 to 15625 scans per second for 64 channels'],
  ];
  const before = JSON.parse((await request(base + 'api/trace')).text).last;
  for (const [where, body, error] of cases) {
    const res = await request(base + 'api/' + where, body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    assert.deepEqual([res.status, JSON.parse(res.text).error], [400, error], `${where} ${JSON.stringify(body)}`);
  }
  // The page polls the board meanwhile; none of the refused requests reached it.
  const sent = JSON.parse((await request(base + `api/trace?after=${before}`)).text).records;
  const writes = sent.filter((r) => r.kind === 'control' && r.type === 0x40);
  assert.deepEqual(writes, []);
});

test('an output line toggled on the page drives the board, and an input driven on the board lights in the page', async () => {
  await page.select('#dio-dir-0', 'out');
  await page.waitForSelector('#dio-line-3:not([disabled])', { timeout: DEADLINE });
  await page.click('#dio-line-3');
  await until('line 3 driven high', async () => ((await simBoard()).digital_outputs[0] & 0xFF) === 0x08);
  await page.waitForSelector('#dio-led-3.on', { timeout: DEADLINE });
  await page.click('#dio-line-3');
  await until('line 3 driven low', async () => (await simBoard()).digital_outputs[0] === 0);
  // Byte 1 stays input: a level driven from outside on line 9 shows, and its toggle stays off.
  await page.click('#sim-in-9');
  await page.waitForSelector('#dio-led-9.on', { timeout: DEADLINE });
  assert.equal(await page.$eval('#dio-line-9', (b) => b.disabled), true);
  await page.click('#dio-line-5');
  await page.waitForSelector('#dio-led-5.on', { timeout: DEADLINE });
  await shot('panel-dio');
});

async function setSimInput(channel, fields) {
  await page.$eval('#sim-channel', (n, v) => { n.value = v; }, String(channel));
  await page.select('#sim-shape', fields.shape);
  for (const [name, value] of Object.entries(fields))
    if (name !== 'shape') await page.$eval(`#sim-${name}`, (n, v) => { n.value = v; }, String(value));
  await page.click('#sim-apply');
  await page.waitForFunction((call) => document.getElementById('last-result').textContent.startsWith(call + ': 0 '),
    { timeout: DEADLINE }, fields.shape === 'level' ? 'KORVOSIM_SetAnalogInput' : 'KORVOSIM_SetAnalogSignal');
}

test('in a bipolar range chosen by its name, -3 V and a sine arrive in the chart data, in volts', async () => {
  // Channels 0-3 in +-5V, chosen by the name shown: a unipolar range would read -3 V as 0 V, and
  // +-2V or +-1V as their end.
  const code = await page.$eval('#adc-range-0', (s) => [...s.options].find((o) => o.textContent === '+-5V').value);
  await page.select('#adc-range-0', code);
  await page.waitForFunction(() => document.getElementById('last-result').textContent.startsWith('ADC_Range1: 0 '),
    { timeout: DEADLINE });
  const state = JSON.parse((await request(base + 'api/board/0/adc')).text);
  assert.deepEqual([state.ranges[0], state.range_names[0]], [3, '+-5V']);
  await setSimInput(0, { shape: 'level', volts: -3 });
  await setSimInput(1, { shape: 'sine', hz: 5, amplitude: 3, offset: 0 });
  await page.$eval('#chart-first', (n) => { n.value = '0'; });
  await page.$eval('#chart-last', (n) => { n.value = '1'; });
  await page.select('#chart-rate', '1000');
  await page.click('#chart-start');
  // Half a second of scans at least: two and a half periods of the sine.
  const data = await page.waitForFunction(() => {
    const c = window.korvoChart;
    return c.running && c.t.length >= 500 && c.rate > 0 && { t: c.t, v: c.v, rate: c.rate };
  }, { timeout: DEADLINE }).then((h) => h.jsonValue());
  assert.equal(data.rate, 1000);
  const [level, sine] = data.v;
  for (const v of level) assert.ok(Math.abs(v + 3) < 0.002, `channel 0 reads ${v} V, not -3 V`);
  assert.equal(await page.$eval('#chart-status', (p) => p.textContent), '1000.00 scans/s; ch 0 +-5V, ch 1 +-5V');
  assert.equal(await page.$eval('#chart-hint', (p) => p.hidden), true);
  assert.ok(Math.max(...sine) > 2.9 && Math.min(...sine) < -2.9, 'channel 1 swings +-3 V');
  // A sine spends a third of its time within half its amplitude (a square none of it).
  const middle = sine.filter((v) => Math.abs(v) < 1.5).length / sine.length;
  assert.ok(middle > 0.25 && middle < 0.42, `share of samples within 1.5 V: ${middle}`);
  // Consecutive points are one scan apart.
  for (let i = 1; i < data.t.length; ++i) assert.ok(Math.abs(data.t[i] - data.t[i - 1] - 0.001) < 1e-9);
  await shot('panel-adc');

  // Paused, the chart keeps its data while the stream goes on; resumed, it scrolls again.
  await page.click('#chart-pause');
  const held = await page.evaluate(() => ({ last: window.korvoChart.t.at(-1), received: window.korvoChart.received }));
  await page.waitForFunction((n) => window.korvoChart.received >= n + 3, { timeout: DEADLINE }, held.received);
  assert.equal(await page.evaluate(() => window.korvoChart.t.at(-1)), held.last);
  await page.click('#chart-pause');
  await page.waitForFunction((last) => window.korvoChart.t.at(-1) > last, { timeout: DEADLINE }, held.last);
});

test('a DAC slider and its number set the simulated board\'s outputs', async () => {
  await page.$eval('#dac-0', (slider) => {
    slider.value = '40000';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await until('DAC 0 at 40000', async () => (await simBoard()).analog_outputs[0] === 40000);
  await page.$eval('#dac-number-1', (n) => { n.value = '12345'; n.dispatchEvent(new Event('change')); });
  await until('DAC 1 at 12345', async () => (await simBoard()).analog_outputs[1] === 12345);
  assert.equal(await page.$eval('#dac-1', (s) => s.value), '12345');
  await page.waitForFunction(() => document.getElementById('sim-dac-out').textContent.includes('DAC 1: 12345'),
    { timeout: DEADLINE });
  // The generator's play of 1 s of a 10 Hz sine at 1000 samples/s ends on its last sample,
  // 32768 + 20000 sin(2 pi 10 x 0.999) = 31512, which stays on DAC 0.
  await page.click('#wave-play');
  await page.waitForFunction(() => /^1000 samples at 1000\.00 Hz$/.test(document.getElementById('wave-made').textContent),
    { timeout: DEADLINE });
  await until('DAC 0 on the last sample', async () => (await simBoard()).analog_outputs[0] === 31512);
  await shot('panel-dac');
  await shot('panel-sim');
});

// The board's writes of request CODE after trace record AFTER, as the page's trace has them.
async function writesSince(after, code) {
  const { records } = JSON.parse((await request(base + `api/trace?after=${after}`)).text);
  return records.filter((r) => r.kind === 'control' && r.type === 0x40 && r.request === code)
    .map(({ type, request, value, index, requested, transferred, result, data }) =>
      ({ type, request, value, index, requested, transferred, result, data }));
}
const traceLast = async () => JSON.parse((await request(base + 'api/trace')).text).last;

test('counters: a load and a frequency output send what the page says and report the library\'s results', async () => {
  // Counter 0 in mode 3 (the page's default is 2) with a load above a byte: the request carries the
  // 8254's control word (counter 0, both bytes, mode 3: 0x36) and block 0 in wValue, the load in wIndex.
  let after = await traceLast();
  await page.select('#ctr-mode-0', '3');
  await page.$eval('#ctr-load-0', (n) => { n.value = '500'; });
  await page.click('#ctr-table tbody tr:first-child button');
  await page.waitForFunction(() => document.getElementById('last-result').textContent === 'CTR_8254ModeLoad: 0 success',
    { timeout: DEADLINE });
  assert.deepEqual(await until('the load in the trace', async () => {
    const writes = await writesSince(after, 0x23);
    return writes.length && writes;
  }), [{ type: 0x40, request: 0x23, value: 0x3600, index: 500, requested: 0, transferred: 0, result: 0, data: '' }]);
  // 777 Hz from the 10 MHz root clock is no whole divisor: the loads 117 and 110 make 777.0008 Hz,
  // which the page shows (not the 777 asked), and counter 1 in mode 2 and counter 2 in mode 3 load them.
  after = await traceLast();
  await page.$eval('#freq-hz', (n) => { n.value = '777'; });
  await page.click('#freq-start');
  await page.waitForFunction(() => document.getElementById('freq-made').textContent === '777.001 Hz made',
    { timeout: DEADLINE });
  assert.deepEqual((await writesSince(after, 0x23)).map((r) => [r.value, r.index]), [[0x7400, 117], [0xB600, 110]]);
  // The pair divides the 10 MHz root clock: counter 2 counts, and the page reads it live.
  const seen = new Set();
  await until('counter 2 counting', async () => {
    seen.add(await page.$eval('#ctr-count-2', (cell) => cell.textContent));
    return seen.size >= 3;
  });
  await page.waitForFunction(() => document.querySelectorAll('#trace tbody tr').length > 10, { timeout: DEADLINE });
  await shot('panel-ctr');
  await shot('panel-trace');
});

// What of the page sticks out of its box or the window: the boards table, the panels and what is
// in them (tables and their cells, counters, range selectors, DAC boxes, the chart), compared by
// their widths and bounding boxes. Runs in the page; an empty list when all fits.
function layoutProblems() {
  const problems = [];
  const shown = (n) => n.getClientRects().length > 0;
  const name = (n) => (n.id ? `#${n.id}` : `${n.tagName.toLowerCase()}${[...n.classList].map((c) => '.' + c).join('')}` +
    ` in #${n.parentElement.closest('[id]').id}`);
  const viewport = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > viewport)
    problems.push(`the page is ${document.documentElement.scrollWidth} px wide in ${viewport} px`);
  const boxes = [...document.querySelectorAll('header, #layout > aside > section, #panels > .panel')].filter(shown);
  // Boxes whose content must fit their width (a cell or a row that scrolls or spills is clipped).
  const filled = 'table, th, td, .row, .byte, .dac, .ranges, .ranges label, #chart-box, .scroll, #about-facts dd';
  for (const box of boxes) {
    const outer = box.getBoundingClientRect();
    for (const n of [box, ...box.querySelectorAll(filled)].filter(shown))
      if (n.scrollWidth > n.clientWidth + 1) problems.push(`${name(n)}: content ${n.scrollWidth} px in ${n.clientWidth} px`);
    for (const n of [...box.querySelectorAll('*')].filter(shown)) {
      const r = n.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.left < outer.left - 1 || r.right > outer.right + 1 || r.right > viewport)
        problems.push(`${name(n)}: ${Math.round(r.left)}-${Math.round(r.right)} px outside ${name(box)} ` +
          `(${Math.round(outer.left)}-${Math.round(outer.right)} px)`);
    }
  }
  return problems;
}

test('the page reflows at 900 and 1400 px: nothing is clipped or sticks out', async () => {
  for (const width of [NARROW, WIDE]) {
    await page.setViewport({ width, height: 1300 });
    // The chart follows its box once the page has been laid out at the new width.
    await page.waitForFunction(() => {
      const canvas = document.querySelector('#chart canvas');
      return canvas && Math.abs(canvas.getBoundingClientRect().width - document.getElementById('chart-box').clientWidth) <= 1;
    }, { timeout: DEADLINE });
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: path.join(SHOTS, `panel-${width}.png`), fullPage: true });
    assert.deepEqual(await page.evaluate(layoutProblems), [], `at ${width} px`);
  }
});

test('an unplugged board is shown as gone, and the page takes it up again when it is back', async () => {
  assert.equal(await page.evaluate(() => window.korvoChart.running), true);
  await page.click('#sim-plug-0');
  await page.waitForFunction(() => {
    const banner = document.getElementById('gone');
    return !banner.hidden && banner.textContent.includes('gone');
  }, { timeout: DEADLINE });
  assert.equal(await page.evaluate(() => window.korvoChart.running), false);
  await page.waitForFunction(() => document.getElementById('sim-plug-0').textContent === 'Plug in', { timeout: DEADLINE });
  await shot('panel-gone', '#layout');
  await page.click('#sim-plug-0');
  await page.waitForFunction(() => document.getElementById('gone').hidden && !window.korvoPanel.gone,
    { timeout: DEADLINE });
  // The chart runs again with fresh data, and the digital lines read again.
  await page.waitForFunction(() => window.korvoChart.running && window.korvoChart.t.length > 100, { timeout: DEADLINE });
  await page.waitForFunction(() => window.korvoPanel.dio && window.korvoPanel.dio.result === 0, { timeout: DEADLINE });
});

test('a board that sets directions line by line gets a choice per group, and each sets its own bit', async () => {
  // 0x8004: 32 lines in 32 direction groups, no converter, counters or DACs.
  const other = startPanel(['--sim', '0x8004', '--port', '0']);
  const otherPage = await browser.newPage();
  try {
    const url = await other.url;
    await otherPage.setViewport({ width: NARROW, height: 1000 });
    await otherPage.goto(url);
    await otherPage.waitForFunction(() => window.korvoPanel.board && window.korvoPanel.board.pid === '0x8004',
      { timeout: DEADLINE });
    const shown = await otherPage.$$eval('.panel', (nodes) => nodes.filter((n) => !n.hidden).map((n) => n.id));
    assert.deepEqual(shown, ['panel-about', 'panel-dio', 'panel-sim', 'panel-trace']);
    assert.equal(await otherPage.$$eval('#dio-groups select', (n) => n.length), 32);
    await otherPage.select('#dio-dir-11', 'out');
    await otherPage.waitForFunction(() => document.getElementById('last-result').textContent === 'DIO_Configure: 0 success',
      { timeout: DEADLINE });
    const dio = JSON.parse((await request(new URL('/api/board/0/dio', url).href)).text);
    assert.deepEqual(dio.directions, [0x00, 0x08, 0x00, 0x00]);
    assert.deepEqual(await otherPage.evaluate(layoutProblems), []);
  } finally {
    await otherPage.close();
    other.child.kill('SIGTERM');
    await other.exited;
  }
});

test('Host and Origin checks on loopback', async () => {
  const port = new URL(base).port;
  const cases = [
    { what: 'a rebound name', headers: { Host: `evil.example:${port}` }, status: 403 },
    { what: 'another port', headers: { Host: `127.0.0.1:1` }, status: 403 },
    { what: 'localhost', headers: { Host: `localhost:${port}` }, status: 200 },
    { what: 'a foreign origin', method: 'POST', headers: { Origin: 'http://evil.example', 'Content-Type': 'application/json' }, body: '{"line":1,"value":1}', status: 403 },
    { what: 'a form post', method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'line=1&value=1', status: 415 },
    { what: 'own origin', method: 'POST', headers: { Origin: base.replace(/\/$/, ''), 'Content-Type': 'application/json' }, body: '{"line":1,"value":1}', status: 200 },
  ];
  for (const c of cases) {
    const path = c.method === 'POST' ? 'api/board/0/dio/line' : 'api/boards';
    const res = await request(base + path, c);
    assert.equal(res.status, c.status, `${c.what}: ${res.text}`);
  }
});

test('listening elsewhere, every request needs the token printed at start', async () => {
  const other = startPanel(['--sim', '0x8145', '--listen', '0.0.0.0', '--port', '0']);
  try {
    const tokenUrl = new URL(await other.url);
    const token = tokenUrl.searchParams.get('token');
    assert.match(token, /^[0-9a-f]{64}$/);
    const api = new URL('/api/boards', tokenUrl).href;
    const wrong = token.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const cases = [
      { what: 'no token', headers: {}, status: 401 },
      { what: 'a wrong token', headers: { 'X-Korvo-Token': wrong }, status: 401 },
      { what: 'the token in a header', headers: { 'X-Korvo-Token': token }, status: 200 },
      { what: 'the token in a cookie', headers: { Cookie: `korvo_panel_${tokenUrl.port}=${token}` }, status: 200 },
      { what: 'the token with a foreign Host', headers: { 'X-Korvo-Token': token, Host: 'evil.example' }, status: 403 },
    ];
    for (const c of cases) assert.equal((await request(api, c)).status, c.status, c.what);
    const first = await request(tokenUrl.href);
    assert.equal(first.status, 303);
    assert.match(first.headers['set-cookie'][0], /HttpOnly; SameSite=Strict/);
    // In the browser: the URL with the token opens the page, which then works on the cookie alone.
    const tokenPage = await browser.newPage();
    await tokenPage.goto(tokenUrl.href);
    await tokenPage.waitForFunction(() => window.korvoPanel.board && window.korvoPanel.board.pid === '0x8145',
      { timeout: DEADLINE });
    assert.equal(new URL(tokenPage.url()).search, '');
    await tokenPage.close();
  } finally {
    other.child.kill('SIGTERM');
    const end = await other.exited;
    assert.equal(end.code, 0, end.out);
  }
});

test('Ctrl-C ends the server cleanly with a chart streaming', async () => {
  assert.equal(await page.evaluate(() => window.korvoChart.running), true);
  panel.child.kill('SIGINT');
  const end = await panel.exited;
  assert.equal(end.code, 0, end.out);
  assert.match(end.out, /every stream ended and every board closed/);
  panel = null;
});
