// The panel's page: the boards, and for the chosen one the panels that what it carries allows. What
// a board carries, and the names of the converter's ranges, come from the library's description
// of it through the tool (/api/boards): the page keeps no table of its own. Every board call goes
// to the korvo tool's JSON API; every reply carries the library's result code and text, shown in
// the header. A board that disappears from the list is shown as gone; when a board with the same
// serial number comes back (in whatever slot) the page takes it up again.
'use strict';

const $ = (id) => document.getElementById(id);
const el = (tag, props = {}, ...children) => {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) node.append(child);
  return node;
};

const state = {
  boards: [],
  sim: [],
  simulated: false,
  chosenKey: null,   // serial number, or "slot:N" for a board without one
  board: null,       // the chosen board's entry of the list, null while gone
  gone: false,
  dio: null,
  chart: null,
};

// The chart's data, for tests and for anyone who wants the numbers behind the pixels.
const chartData = { running: false, paused: false, rate: 0, first: 0, last: 0, t: [], v: [], result: null, received: 0 };
window.korvoChart = chartData;
window.korvoPanel = state;

const keyOf = (b) => (b.serial ? b.serial : 'slot:' + b.slot);

function showResult(reply) {
  if (!reply || reply.result === undefined) return;
  const out = $('last-result');
  out.textContent = `${reply.call}: ${reply.result} ${reply.text}`;
  out.classList.toggle('bad', reply.result !== 0);
}

async function api(path, body) {
  const options = body === undefined ? {} : {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  };
  let res;
  try {
    res = await fetch(path, options);
  } catch (e) {
    setConnection(false, 'server not reachable');
    throw e;
  }
  setConnection(true);
  const reply = await res.json().catch(() => ({}));
  if (!res.ok) {
    const out = $('last-result');
    out.textContent = reply.error || `HTTP ${res.status}`;
    out.classList.add('bad');
    throw new Error(reply.error || res.status);
  }
  if (body !== undefined) showResult(reply);
  return reply;
}

function setConnection(ok, text) {
  const pill = $('connection');
  pill.textContent = ok ? 'connected' : text;
  pill.className = 'pill ' + (ok ? 'ok' : 'bad');
}

const slotPath = () => `/api/board/${state.board.slot}`;

// --- boards ------------------------------------------------------------------------------------

async function refreshBoards() {
  const reply = await api('/api/boards');
  state.boards = reply.boards;
  // The table is rebuilt only when the list changed: a row replaced under the pointer loses a click.
  const listed = JSON.stringify(state.boards);
  if (listed !== state.listed) renderBoards();
  state.listed = listed;
  $('no-boards').hidden = state.boards.length > 0;
  if (state.chosenKey === null && state.boards.length) return choose(keyOf(state.boards[0]));
  if (state.chosenKey === null) return;
  const found = state.boards.find((b) => keyOf(b) === state.chosenKey);
  if (!found && !state.gone) markGone();
  else if (found && (state.gone || found.slot !== state.board.slot)) comeBack(found);
}

function renderBoards() {
  const body = $('boards').tBodies[0];
  body.replaceChildren(...state.boards.map((b) => {
    const row = el('tr', {},
      el('td', { textContent: b.slot }), el('td', { textContent: b.pid }), el('td', { textContent: b.name }),
      el('td', { textContent: b.serial || '-' }), el('td', { textContent: b.capabilities.join(' ') }));
    row.dataset.key = keyOf(b);
    row.classList.toggle('chosen', keyOf(b) === state.chosenKey);
    row.addEventListener('click', () => choose(keyOf(b)));
    return row;
  }));
}

function choose(key) {
  stopChart();
  chartData.resumeAfterReturn = false;
  state.chosenKey = key;
  state.gone = false;
  state.board = state.boards.find((b) => keyOf(b) === key) || null;
  for (const row of $('boards').tBodies[0].rows) row.classList.toggle('chosen', row.dataset.key === key);
  buildPanels();
}

function markGone() {
  state.gone = true;
  const b = state.board;
  const banner = $('gone');
  banner.textContent = `The board ${b.pid} ${b.serial || ''} is gone (unplugged). The panel takes it up again when it is back.`;
  banner.hidden = false;
  document.body.classList.add('gone');
  chartData.resumeAfterReturn = chartData.resumeAfterReturn || chartData.running;
  stopChart();
}

function comeBack(found) {
  const resume = chartData.resumeAfterReturn;
  state.gone = false;
  state.board = found;
  $('gone').hidden = true;
  document.body.classList.remove('gone');
  buildPanels();
  if (resume) startChart();
}

function buildPanels() {
  const b = state.board;
  stopChart();
  $('choose').hidden = !!b;
  $('panels').hidden = !b;
  $('gone').hidden = true;
  document.body.classList.remove('gone');
  if (!b) return;
  $('panel-dio').hidden = !b.dio_bytes;
  $('panel-ctr').hidden = !b.counter_blocks;
  $('panel-adc').hidden = !b.adc;
  $('panel-dac').hidden = !b.dac;
  $('panel-sim').hidden = !b.simulated;
  state.dio = null;
  buildAbout(b);
  if (b.dio_bytes) buildDio(b);
  if (b.counter_blocks) buildCounters(b);
  if (b.adc) buildAdc(b);
  if (b.dac) buildDac(b);
  if (b.simulated) buildSim(b);
}

// --- what the board is -------------------------------------------------------------------------

function bytesText(n) {
  if (n >= 1048576 && n % 1048576 === 0) return `${n / 1048576} MiB`;
  if (n >= 1024 && n % 1024 === 0) return `${n / 1024} KiB`;
  return `${n} bytes`;
}

const hzText = (hz) => (hz >= 1e6 ? `${hz / 1e6} MHz` : hz >= 1e3 ? `${hz / 1e3} kHz` : `${hz} Hz`);

function buildAbout(b) {
  $('about-title').textContent = `${b.name || 'Board'} ${b.pid}, slot ${b.slot}`;
  $('about-summary').textContent = b.summary;
  const inputs = b.analog_inputs
    ? `${b.analog_inputs}, ${b.analog_input_bits}-bit, one range per ${b.channels_per_range_code} channels`
    : (b.immediate_analog_inputs ? `${b.immediate_analog_inputs} (0-5V)` : 'none');
  const facts = [
    ['Serial number', b.serial || 'none'],
    ['Driver', b.driver],
    ['Analog inputs', inputs],
    ['Ranges', b.ranges.length ? b.ranges : '-'],
    ['Fastest rate', b.analog_inputs ? `${b.max_conversion_rate_hz} conversions/s` : '-'],
    ['Analog outputs', b.analog_outputs ? `${b.analog_outputs}, ${b.analog_output_bits}-bit` : 'none'],
    ['Digital lines', b.dio_lines ? `${b.dio_lines} in ${b.dio_groups} direction groups` : 'none'],
    ['Counters', b.counters ? `${b.counters} (${b.counter_blocks} × 8254, ${hzText(b.counter_clock_hz)} clock)` : 'none'],
    ['EEPROM', bytesText(b.eeprom_bytes)],
    ['Flash', b.flash_bytes ? bytesText(b.flash_bytes) : 'none'],
    ['Features', b.features.length ? b.features : '-'],
  ];
  if (!b.known_model) facts.push(['Model', 'not one the library knows']);
  // A list breaks between its words only (a range name such as 0-10V stays whole).
  const words = (value) => (Array.isArray(value)
    ? value.flatMap((word, i) => [i ? ' ' : '', el('span', { className: 'word', textContent: word })]) : [value]);
  $('about-facts').replaceChildren(...facts.map(([name, value]) =>
    el('div', {}, el('dt', { textContent: name }), el('dd', {}, ...words(value)))));
}

// --- digital lines -----------------------------------------------------------------------------

// The board sets directions by groups of lines, one bit of the mask each. Where a group is a byte
// (most boards) its choice sits in the byte's row and tells which lines are outputs; other boards
// get a row of group choices, and every line's toggle is offered (the board answers for a line
// that is an input).
function directionSelect(group) {
  const select = el('select', { id: `dio-dir-${group}` }, el('option', { value: 'in', textContent: 'inputs' }),
    el('option', { value: 'out', textContent: 'outputs' }));
  select.addEventListener('change', setDirections);
  return select;
}

function buildDio(b) {
  state.dioByByte = b.dio_groups === b.dio_bytes;
  const groups = $('dio-groups');
  groups.hidden = state.dioByByte;
  groups.replaceChildren(...(state.dioByByte ? [] : Array.from({ length: b.dio_groups }, (_, g) =>
    el('label', {}, `group ${g} `, directionSelect(g)))));
  const rows = [];
  for (let byte = 0; byte < b.dio_bytes; ++byte) {
    const lines = [];
    for (let bit = 7; bit >= 0; --bit) {
      const line = byte * 8 + bit;
      const toggle = el('button', { id: `dio-line-${line}`, textContent: '0', disabled: true });
      toggle.addEventListener('click', () => toggleLine(line));
      lines.push(el('span', { className: 'line' }, el('span', { className: 'led', id: `dio-led-${line}` }), toggle,
        el('small', { textContent: line })));
    }
    rows.push(el('div', { className: 'byte' }, el('span', { className: 'name', textContent: `byte ${byte}` }),
      ...(state.dioByByte ? [directionSelect(byte)] : []), el('span', { className: 'lines' }, ...lines)));
  }
  $('dio-bytes').replaceChildren(...rows);
}

async function setDirections() {
  let mask = 0;
  for (let g = 0; g < state.board.dio_groups; ++g) if ($(`dio-dir-${g}`).value === 'out') mask |= 1 << g;
  await api(`${slotPath()}/dio/directions`, { mask: mask >>> 0 });
  await refreshDio();
}

function isOutput(line) {
  if (!state.dioByByte) return true;
  const dirs = state.dio && state.dio.directions;
  const byte = line >> 3;
  if (dirs) return ((dirs[byte >> 3] >> (byte & 7)) & 1) === 1;
  return $(`dio-dir-${byte}`).value === 'out';
}

async function toggleLine(line) {
  const level = state.dio && state.dio.levels ? (state.dio.levels[line >> 3] >> (line & 7)) & 1 : 0;
  await api(`${slotPath()}/dio/line`, { line, value: level ? 0 : 1 });
  await refreshDio();
}

async function refreshDio() {
  const b = state.board;
  if (!b || !b.dio_bytes || state.gone) return;
  const reply = await api(`${slotPath()}/dio`);
  if (reply.result !== 0) showResult(reply);
  state.dio = reply;
  for (let g = 0; g < b.dio_groups; ++g) {
    const select = $(`dio-dir-${g}`);
    if (reply.directions && document.activeElement !== select)
      select.value = ((reply.directions[g >> 3] >> (g & 7)) & 1) ? 'out' : 'in';
  }
  for (let line = 0; line < b.dio_bytes * 8; ++line) {
    const on = reply.levels ? ((reply.levels[line >> 3] >> (line & 7)) & 1) === 1 : false;
    $(`dio-led-${line}`).classList.toggle('on', on);
    const toggle = $(`dio-line-${line}`);
    toggle.textContent = on ? '1' : '0';
    toggle.disabled = !isOutput(line);
  }
}

// --- counters ----------------------------------------------------------------------------------

function buildCounters(b) {
  const rows = [];
  $('ctr-clock').textContent = `${hzText(b.counter_clock_hz)} root clock`;
  for (let c = 0; c < b.counters; ++c) {
    const mode = el('select', { id: `ctr-mode-${c}` }, ...[0, 1, 2, 3, 4, 5].map((m) =>
      el('option', { value: m, textContent: `mode ${m}`, selected: m === 2 })));
    const load = el('input', { id: `ctr-load-${c}`, type: 'number', min: 0, max: 65535, value: 1000 });
    const go = el('button', { textContent: 'Load' });
    go.addEventListener('click', () => api(`${slotPath()}/ctr/load`,
      { counter: c, mode: Number(mode.value), load: Number(load.value) }));
    rows.push(el('tr', {}, el('td', { textContent: `${Math.floor(c / 3)}.${c % 3}` }),
      el('td', { id: `ctr-count-${c}`, className: 'value' }), el('td', {}, mode), el('td', {}, load), el('td', {}, go)));
  }
  $('ctr-table').tBodies[0].replaceChildren(...rows);
  $('freq-block').replaceChildren(...Array.from({ length: b.counter_blocks }, (_, i) =>
    el('option', { value: i, textContent: i })));
}

async function frequency(hz) {
  const reply = await api(`${slotPath()}/ctr/frequency`, { block: Number($('freq-block').value), hz });
  $('freq-made').textContent = reply.result === 0 ? (hz > 0 ? `${reply.hz.toFixed(3)} Hz made` : 'stopped') : reply.text;
}

async function refreshCounters() {
  const b = state.board;
  if (!b || !b.counter_blocks || state.gone) return;
  const reply = await api(`${slotPath()}/ctr`);
  if (reply.result !== 0) return showResult(reply);
  reply.counts.forEach((count, c) => { const cell = $(`ctr-count-${c}`); if (cell) cell.textContent = count; });
}

// --- analog inputs -----------------------------------------------------------------------------

// The fastest scan rate for the channels chosen: the converter's conversions are shared by them.
function fastestScanRate() {
  const n = Number($('chart-last').value) - Number($('chart-first').value) + 1;
  return n >= 1 ? Math.min(100000, Math.floor(state.board.adc.max_rate / n)) : 0;
}

function showRateLimit() {
  const fastest = fastestScanRate();
  for (const option of $('chart-rate').options) option.disabled = Number(option.value) > fastest;
  const n = Number($('chart-last').value) - Number($('chart-first').value) + 1;
  $('chart-limit').textContent = fastest ? `at most ${fastest} scans/s for ${n} channel${n === 1 ? '' : 's'}` : '';
}

async function buildAdc(b) {
  const adc = b.adc;
  $('chart-first').max = $('chart-last').max = adc.channels - 1;
  showRateLimit();
  chartData.t = [];
  chartData.v = [];
  makeChart(Number($('chart-first').value), Number($('chart-last').value));
  $('chart-hint').hidden = false;
  $('chart-status').textContent = '';
  const reply = await api(`${slotPath()}/adc`);
  if (reply.result !== 0) return showResult(reply);
  const items = [];
  for (let g = 0; g < adc.groups; ++g) {
    const first = g * adc.per_range, last = Math.min(adc.channels, first + adc.per_range) - 1;
    const select = el('select', { id: `adc-range-${g}` }, ...adc.ranges.map(({ code, name }) =>
      el('option', { value: code, textContent: name, selected: code === reply.ranges[g] })));
    select.addEventListener('change', async () => {
      await api(`${slotPath()}/adc/range`, { group: g, range: Number(select.value) });
      // The board converts in the ranges it had when the acquisition started.
      if (chartData.running) startChart();
    });
    items.push(el('label', {}, el('span', { textContent: first === last ? `ch ${first}` : `ch ${first}–${last}` }),
      select));
  }
  $('adc-ranges').replaceChildren(...items);
}

const COLOURS = ['#2457c5', '#d9480f', '#2b8a3e', '#862e9c', '#e67700', '#0b7285', '#c2255c', '#5f3dc4'];
const CHART_HEIGHT = 260;
// Seconds of data kept on the chart.
const WINDOW = 2;

// An empty scale shows the chart's window and the widest range until data comes; the volts keep a
// margin, so that a steady input is not drawn on the frame's edge.
const orDefault = (low, high, margin = 0) => (_, min, max) => {
  if (min === null || max === null) return [low, high];
  const pad = margin * ((max - min) || Math.abs(max) || 1);
  return [min - pad, max + pad];
};

function makeChart(first, last) {
  if (state.chart) state.chart.destroy();
  const series = [{ label: 's' }];
  for (let c = first; c <= last; ++c)
    series.push({ label: `ch ${c}`, stroke: COLOURS[(c - first) % COLOURS.length], width: 1.5, points: { show: false } });
  state.chart = new uPlot({
    width: $('chart-box').clientWidth || 600, height: CHART_HEIGHT, series,
    scales: { x: { time: false, range: orDefault(0, WINDOW) }, y: { range: orDefault(-10, 10, 0.05) } },
    axes: [{ label: 'seconds' }, { label: 'volts' }],
    legend: { live: false },
  }, [[], ...series.slice(1).map(() => [])], $('chart'));
}

function startChart() {
  stopChart();
  const b = state.board;
  const first = Number($('chart-first').value), last = Number($('chart-last').value);
  const rate = Number($('chart-rate').value);
  if (!(last >= first) || rate > fastestScanRate()) {
    $('chart-status').textContent = last >= first ? `${rate} scans/s is above the fastest for these channels`
      : 'the first channel is above the last';
    return;
  }
  Object.assign(chartData, { running: true, first, last, t: [], v: [], rate: 0, result: null });
  for (let c = first; c <= last; ++c) chartData.v.push([]);
  makeChart(first, last);
  $('chart-hint').hidden = true;
  $('chart-start').textContent = 'Stop';
  const source = new EventSource(`/api/board/${b.slot}/adc/stream?first=${first}&last=${last}&rate=${rate}`);
  chartData.source = source;
  source.addEventListener('start', (e) => {
    const start = JSON.parse(e.data);
    chartData.result = start;
    showResult(start);
    if (start.result === 0) {
      chartData.rate = start.rate;
      $('chart-status').textContent = `${start.rate.toFixed(2)} scans/s; ` +
        start.range_names.map((name, i) => `ch ${start.first + i} ${name}`).join(', ');
    } else {
      $('chart-status').textContent = `${start.call}: ${start.text}`;
    }
  });
  source.addEventListener('message', (e) => {
    chartData.received += 1;
    if (chartData.paused) return;
    const points = JSON.parse(e.data);
    chartData.t.push(...points.t);
    points.v.forEach((column, i) => chartData.v[i].push(...column));
    const keepFrom = chartData.t.length ? chartData.t[chartData.t.length - 1] - WINDOW : 0;
    let cut = 0;
    while (cut < chartData.t.length && chartData.t[cut] < keepFrom) ++cut;
    if (cut) { chartData.t.splice(0, cut); chartData.v.forEach((column) => column.splice(0, cut)); }
  });
  source.addEventListener('end', (e) => {
    const end = JSON.parse(e.data);
    showResult(end);
    $('chart-status').textContent = `${end.reason}: ${end.text}`;
    stopChart();
    // An unplugged board's chart starts again when the board is back.
    chartData.resumeAfterReturn = end.result === 1617;
  });
  source.onerror = () => { if (source.readyState === EventSource.CLOSED) stopChart(); };
}

function stopChart() {
  if (chartData.source) chartData.source.close();
  chartData.source = null;
  chartData.running = false;
  $('chart-start').textContent = 'Start';
}

function drawChart() {
  if (state.chart && chartData.running && !chartData.paused) state.chart.setData([chartData.t, ...chartData.v]);
  requestAnimationFrame(drawChart);
}

// --- analog outputs ----------------------------------------------------------------------------

function buildDac(b) {
  $('dac-wave').hidden = !b.features.includes('dac_waveform');
  const rows = [];
  for (let c = 0; c < b.dac_channels; ++c) {
    const slider = el('input', { id: `dac-${c}`, type: 'range', min: 0, max: 65535, value: 0 });
    const number = el('input', { id: `dac-number-${c}`, type: 'number', min: 0, max: 65535, value: 0 });
    let timer = null;
    const send = (value) => {
      clearTimeout(timer);
      timer = setTimeout(() => api(`${slotPath()}/dac`, { channel: c, counts: value }), 40);
    };
    slider.addEventListener('input', () => { number.value = slider.value; send(Number(slider.value)); });
    number.addEventListener('change', () => {
      const value = Math.max(0, Math.min(65535, Math.round(Number(number.value) || 0)));
      number.value = slider.value = value;
      send(value);
    });
    rows.push(el('div', { className: 'dac' }, el('span', { className: 'name', textContent: `DAC ${c}` }), slider, number,
      el('span', { className: 'hint', textContent: 'counts' })));
  }
  $('dac-channels').replaceChildren(...rows);
}

async function playWave() {
  const num = (id) => Number($(id).value);
  const reply = await api(`${slotPath()}/dac/wave`, {
    shape: $('wave-shape').value, hz: num('wave-hz'), amplitude: num('wave-amplitude'), offset: num('wave-offset'),
    rate: num('wave-rate'), seconds: num('wave-seconds'),
  });
  $('wave-made').textContent = reply.result === 0 ? `${reply.samples} samples at ${reply.rate.toFixed(2)} Hz` : reply.text;
}

// --- the simulated boards' own controls --------------------------------------------------------

const simOfChosen = () => state.sim.find((s) => s.serial === state.chosenKey);

function buildSim(b) {
  const inputs = b.analog_inputs || b.immediate_analog_inputs;
  $('sim-analog-row').hidden = !inputs;
  $('sim-channel').max = inputs - 1;
  $('sim-inputs-row').hidden = $('sim-dio-out-row').hidden = !b.dio_lines;
  $('sim-dac-row').hidden = !b.analog_outputs;
  const bits = [];
  for (let line = b.dio_bytes * 8 - 1; line >= 0; --line) {
    const box = el('input', { type: 'checkbox', id: `sim-in-${line}` });
    box.addEventListener('change', setSimInputs);
    bits.push(el('label', {}, box, line));
  }
  $('sim-inputs').replaceChildren(...bits);
  showSimShape();
}

function showSimShape() {
  const level = $('sim-shape').value === 'level';
  document.querySelectorAll('.sim-level').forEach((n) => { n.hidden = !level; });
  document.querySelectorAll('.sim-signal').forEach((n) => { n.hidden = level; });
}

async function setSimInputs() {
  const sim = simOfChosen();
  const bytes = new Array(state.board.dio_bytes).fill(0);
  for (let line = 0; line < bytes.length * 8; ++line) if ($(`sim-in-${line}`).checked) bytes[line >> 3] |= 1 << (line & 7);
  await api(`/api/sim/${sim.index}/digital`, { bytes });
}

async function applySimAnalog() {
  const sim = simOfChosen();
  const num = (id) => Number($(id).value);
  const shape = $('sim-shape').value;
  const body = shape === 'level' ? { channel: num('sim-channel'), shape, volts: num('sim-volts') }
    : { channel: num('sim-channel'), shape, hz: num('sim-hz'), amplitude: num('sim-amplitude'), offset: num('sim-offset') };
  await api(`/api/sim/${sim.index}/analog`, body);
}

async function refreshSim() {
  if (!state.simulated) return;
  const reply = await api('/api/sim');
  state.sim = reply.boards;
  // The rows are updated in place: a button replaced every second could lose a click.
  const list = $('sim-boards');
  for (const s of state.sim) {
    let item = document.getElementById(`sim-board-${s.index}`);
    if (!item) {
      const button = el('button', { id: `sim-plug-${s.index}` });
      button.addEventListener('click', () => {
        const now = state.sim.find((b) => b.index === s.index);
        api(`/api/sim/${s.index}/${now.attached ? 'unplug' : 'plug'}`, {}).then(refreshAll);
      });
      item = el('li', { id: `sim-board-${s.index}` }, el('span', { className: 'value', textContent: `${s.pid} ${s.serial}` }),
        el('span', { className: 'state' }), button);
      list.append(item);
    }
    const label = item.querySelector('.state');
    label.textContent = s.attached ? 'plugged in' : 'unplugged';
    label.className = 'state' + (s.attached ? '' : ' bad-text');
    item.querySelector('button').textContent = s.attached ? 'Unplug' : 'Plug in';
  }
  const sim = simOfChosen();
  if (!sim || !state.board) return;
  const outBits = [];
  const outputs = sim.digital_outputs || [];
  for (let line = outputs.length * 8 - 1; line >= 0; --line) {
    const on = (outputs[line >> 3] >> (line & 7)) & 1;
    outBits.push(el('label', {}, el('span', { className: 'led' + (on ? ' on' : ''), id: `sim-out-${line}` }), line));
  }
  $('sim-dio-out').replaceChildren(...outBits);
  $('sim-dac-out').textContent = sim.analog_outputs ? sim.analog_outputs.map((c, i) => `DAC ${i}: ${c}`).join('   ')
    : (sim.attached ? '-' : 'unplugged');
}

// --- the trace ---------------------------------------------------------------------------------

let traceAfter = 0;
const hex = (n, digits) => '0x' + n.toString(16).toUpperCase().padStart(digits, '0');

async function refreshTrace() {
  if ($('trace-pause').checked) return;
  const reply = await api(`/api/trace?after=${traceAfter}`);
  traceAfter = reply.last;
  const body = $('trace').tBodies[0];
  for (const r of reply.records) {
    const control = r.kind === 'control';
    const row = el('tr', {}, el('td', { textContent: r.seq }), el('td', { textContent: r.slot }),
      el('td', { textContent: control ? (r.type === 0x40 ? 'control out' : 'control in') : `${r.kind} ${hex(r.pipe, 2)}` }),
      el('td', { textContent: control ? hex(r.request, 2) : '' }), el('td', { textContent: control ? hex(r.value, 4) : '' }),
      el('td', { textContent: control ? hex(r.index, 4) : '' }), el('td', { textContent: r.requested }),
      el('td', { textContent: r.transferred }),
      el('td', { textContent: r.result === 0 ? 'ok' : `${r.result} ${r.text}`, className: r.result ? 'bad-text' : '' }),
      el('td', { textContent: r.data }));
    body.prepend(row);
  }
  while (body.rows.length > 100) body.deleteRow(body.rows.length - 1);
}

// --- the frame ---------------------------------------------------------------------------------

async function refreshAll() {
  await refreshSim();
  await refreshBoards();
}

function every(ms, fn) {
  const run = async () => {
    try { await fn(); } catch (e) { /* shown in the header; the next round tries again */ }
    setTimeout(run, ms);
  };
  run();
}

async function main() {
  $('freq-start').addEventListener('click', () => frequency(Number($('freq-hz').value)));
  $('freq-stop').addEventListener('click', () => frequency(0));
  $('chart-start').addEventListener('click', () => {
    chartData.resumeAfterReturn = false;
    if (chartData.running) stopChart(); else startChart();
  });
  $('chart-pause').addEventListener('change', () => { chartData.paused = $('chart-pause').checked; });
  for (const id of ['chart-first', 'chart-last']) $(id).addEventListener('input', showRateLimit);
  // The chart follows its box as the page reflows.
  new ResizeObserver(() => {
    const width = $('chart-box').clientWidth;
    if (state.chart && width && width !== state.chart.width) state.chart.setSize({ width, height: CHART_HEIGHT });
  }).observe($('chart-box'));
  $('wave-play').addEventListener('click', playWave);
  $('sim-shape').addEventListener('change', showSimShape);
  $('sim-apply').addEventListener('click', applySimAnalog);
  for (;;) {
    try {
      const info = await api('/api/info');
      state.simulated = info.simulated;
      break;
    } catch (e) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  }
  $('panel-simlist').hidden = !state.simulated;
  every(1000, refreshAll);
  every(300, refreshDio);
  every(700, refreshCounters);
  every(1000, refreshTrace);
  requestAnimationFrame(drawChart);
}

main();
