// Draws the profile report from the JSON embedded in the page; it runs after
// common.js, in the same script element. Every text from the profile is set
// with textContent or drawn on a canvas, never parsed as markup.
(function () {
  const {
    readData, formatInteger, formatNumber, capitalise, displayName, dimensionsText, element,
    onActivate, sortableHeader, nextAscending, markSorted, placeRows, groupRows, emptyTableNotice,
    prepareCanvas, fitText, redrawOnResize, ready, checkControls,
  } = quarnPage;
  const data = readData('report-data');
  if (data === null) return;

  const PALETTE = ['#4e79a7', '#f28e2b', '#e15759', '#76b7b2', '#59a14f', '#edc948', '#b07aa1',
    '#ff9da7', '#9c755f', '#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b',
    '#e377c2', '#17becf', '#bcbd22', '#86bcb6', '#d4a6c8'];
  const OTHER_COLOUR = '#a0a4a8';
  const IDLE_COLOUR = '#eef0f2';
  const KIND_COLOURS = { 1: '#e8a33d', 2: '#3b7dd8' };
  const SLOT_OTHER = 254;
  const SLOT_IDLE = 255;
  const MAX_BARS = 20;
  const groups = data.groups;
  const timeline = data.timeline;

  function groupColour(index) {
    return index < SLOT_OTHER ? PALETTE[index % PALETTE.length] : OTHER_COLOUR;
  }
  function formatCompact(value) {
    const units = [[1e12, 'T'], [1e9, 'G'], [1e6, 'M'], [1e3, 'k']];
    for (const [size, suffix] of units) {
      if (Math.abs(value) >= size) return String(Number((value / size).toPrecision(3))) + suffix;
    }
    return String(Number(value.toPrecision(3)));
  }
  // Cycles as time at the clock rate; without a rate one cycle reads as one microsecond.
  function formatTime(cycles) {
    const microseconds = data.clock_hz > 0 ? cycles * 1e6 / data.clock_hz : cycles;
    if (microseconds >= 1e6) return formatNumber(microseconds / 1e6, 3) + ' s';
    if (microseconds >= 1e3) return formatNumber(microseconds / 1e3, 3) + ' ms';
    return formatNumber(microseconds, 3) + ' µs';
  }

  // ---------------------------------------------------------------- header and totals
  document.getElementById('profile-name').textContent = data.profile;
  document.title = 'Profile report: ' + data.profile;
  const phrases = ['grouped by ' + data.group_by, 'sorted by ' + data.sort_by].concat(data.filters);
  document.getElementById('query-text').textContent = capitalise(phrases.join('; '));

  const totals = [
    ['Tiles', formatInteger(data.tile_count)],
    ['Samples', formatInteger(data.sample_count)],
    ['Matching samples', formatInteger(data.matched_sample_count) + (data.sample_count > 0
      ? ' (' + formatNumber(100 * data.matched_sample_count / data.sample_count, 1) + '%)' : '')],
    ['Profile span', formatInteger(data.profile_span_cycles) + ' cycles'],
    ['Span time', data.clock_hz > 0 ? formatNumber(data.profile_span_ms, 3) + ' ms' : 'no clock rate'],
    ['Clock rate', data.clock_hz > 0 ? formatNumber(data.clock_hz / 1e6, 1) + ' MHz'
      : '0 (1 cycle shown as 1 µs)'],
    ['Groups', formatInteger(groups.length)],
  ];
  if (data.at_offset !== null) totals.push(['At cycle', formatInteger(data.at_offset)]);
  const totalsList = document.getElementById('totals');
  for (const [label, value] of totals) {
    const item = element('div');
    item.append(element('dt', label), element('dd', value));
    totalsList.append(item);
  }

  // ---------------------------------------------------------------- group table
  const columns = [
    { key: 'name', label: capitalise(data.group_by), text: true },
    { key: 'sample_count', label: 'Samples', format: formatInteger },
    { key: 'tile_count', label: 'Tiles', format: formatInteger },
    { key: 'phase_count', label: 'Phases', format: formatInteger },
    { key: 'phase_cycles', label: 'Phase cycles', format: formatInteger },
    { key: 'phase_ms', label: 'Phase ms', format: (value) => formatNumber(value, 4) },
    { key: 'work_cycles', label: 'Work cycles', format: formatInteger },
    { key: 'average_active_tiles', label: 'Active tiles', format: (value) => formatNumber(value, 2) },
    { key: 'mean_cycles', label: 'Mean', format: (value) => formatNumber(value, 1) },
    { key: 'p50_cycles', label: 'p50', format: formatInteger },
    { key: 'p95_cycles', label: 'p95', format: formatInteger },
    { key: 'maximum_cycles', label: 'Max', format: formatInteger },
    { key: 'first_offset', label: 'First', format: formatInteger },
    { key: 'last_offset', label: 'Last', format: formatInteger },
  ];
  // The percentiles the question asked for, a column each after p95.
  const asked = groups.length > 0 && groups[0].percentiles ? groups[0].percentiles : [];
  columns.splice(columns.findIndex((column) => column.key === 'p95_cycles') + 1, 0,
    ...asked.map((entry, k) => ({
      key: 'p' + entry.percent, label: 'p' + entry.percent, format: formatInteger,
      value: (group) => group.percentiles[k].cycles,
    })));
  const valueOf = (column, group) => (column.value ? column.value(group) : group[column.key]);
  const table = document.getElementById('groups');
  const headRow = element('tr');
  table.tHead.append(headRow);
  const body = table.tBodies[0];
  let order = groups.map((_, index) => index);
  let sortState = { key: null, ascending: false };
  let selected = groups.length > 0 ? 0 : -1;
  const rowElements = [];

  for (const column of columns) {
    headRow.append(sortableHeader(element('th', column.label), column.key, () => sortBy(column)));
  }
  groups.forEach((group, index) => {
    const row = element('tr');
    row.tabIndex = 0;
    row.dataset.index = String(index);
    columns.forEach((column, columnIndex) => {
      const cell = element('td');
      if (column.text) {
        const swatch = element('span', undefined, 'swatch');
        swatch.style.background = groupColour(index);
        cell.append(swatch, document.createTextNode(displayName(group.name)));
        cell.title = group.name;
      } else {
        cell.textContent = column.format(valueOf(column, group));
      }
      if (columnIndex === 0 && Object.keys(group.dimensions).length > 0) {
        cell.title = dimensionsText(group.dimensions);
      }
      row.append(cell);
    });
    onActivate(row, () => select(index));
    rowElements.push(row);
  });
  if (groups.length === 0) emptyTableNotice(body, 'No sample matches the query.', columns.length);

  function compareGroups(column, ascending) {
    return (a, b) => {
      const left = valueOf(column, groups[a]);
      const right = valueOf(column, groups[b]);
      let result = 0;
      if (column.text) result = left < right ? -1 : left > right ? 1 : 0;
      else result = left - right;
      if (result === 0) result = a - b;
      else if (!ascending) result = -result;
      return result;
    };
  }
  function sortBy(column) {
    const ascending = nextAscending(sortState, column);
    sortState = { key: column.key, ascending };
    order = groups.map((_, index) => index).sort(compareGroups(column, ascending));
    markSorted(headRow.children, column.key, ascending);
    renderRows();
    drawBars();
    drawLegend();
  }
  function renderRows() {
    placeRows(body, order, rowElements);
  }
  function select(index) {
    selected = index;
    rowElements.forEach((row, i) => row.classList.toggle('selected', i === index));
    drawHistogram();
    drawBars();
  }

  // ---------------------------------------------------------------- phase against work cycles
  function drawBars() {
    const canvas = document.getElementById('bars');
    const shown = order.slice(0, MAX_BARS);
    const rowHeight = 26;
    const top = 30;
    const bottom = 26;
    const { context, width } = prepareCanvas(canvas, top + bottom + Math.max(1, shown.length) * rowHeight);
    const labelWidth = Math.min(180, width * 0.3);
    const left = labelWidth + 10;
    const plotWidth = Math.max(10, width - left - 16);
    context.fillStyle = '#1f2328';
    context.fillText('phase cycles', left + 18, 12);
    context.fillText('work cycles', left + 130, 12);
    context.fillStyle = '#3b5b92';
    context.fillRect(left, 7, 12, 10);
    context.fillStyle = '#9cc3e6';
    context.fillRect(left + 112, 7, 12, 10);
    if (groups.length > MAX_BARS) {
      context.fillStyle = '#656d76';
      context.textAlign = 'right';
      context.fillText('first ' + MAX_BARS + ' of ' + groups.length + ' in table order', width - 4, 12);
      context.textAlign = 'left';
    }
    if (shown.length === 0) {
      context.fillStyle = '#656d76';
      context.fillText('No groups', left, top + rowHeight / 2);
      return;
    }
    // The axis spans whole decades from just below the smallest value to the
    // largest, so that groups of similar size still differ visibly.
    let maximum = 1;
    let minimum = Infinity;
    for (const index of shown) {
      for (const value of [groups[index].work_cycles, groups[index].phase_cycles]) {
        maximum = Math.max(maximum, value);
        if (value > 0) minimum = Math.min(minimum, value);
      }
    }
    const highDecade = Math.max(1, Math.ceil(Math.log10(maximum)));
    const lowDecade = Math.min(highDecade - 1, Number.isFinite(minimum) ? Math.floor(Math.log10(minimum)) : 0);
    const decades = highDecade - lowDecade;
    const x = (value) => left + (value <= 0 ? 0
      : Math.max(2, plotWidth * Math.min(1, Math.max(0, Math.log10(value) - lowDecade) / decades)));
    const plotBottom = top + shown.length * rowHeight;
    context.strokeStyle = '#e1e4e8';
    context.fillStyle = '#656d76';
    context.textAlign = 'center';
    const step = Math.max(1, Math.ceil(decades / 8));
    for (let decade = lowDecade; decade <= highDecade; decade += step) {
      const position = x(Math.pow(10, decade));
      context.beginPath();
      context.moveTo(position + 0.5, top - 4);
      context.lineTo(position + 0.5, plotBottom);
      context.stroke();
      context.fillText(formatCompact(Math.pow(10, decade)), position, plotBottom + 12);
    }
    context.textAlign = 'left';
    shown.forEach((index, position) => {
      const group = groups[index];
      const y = top + position * rowHeight;
      context.fillStyle = index === selected ? '#0969da' : '#1f2328';
      context.fillText(fitText(context, displayName(group.name), labelWidth), 4, y + rowHeight / 2);
      context.fillStyle = '#3b5b92';
      context.fillRect(left, y + 4, x(group.phase_cycles) - left, 8);
      context.fillStyle = '#9cc3e6';
      context.fillRect(left, y + 13, x(group.work_cycles) - left, 8);
    });
  }

  // ---------------------------------------------------------------- duration histogram
  function drawHistogram() {
    const canvas = document.getElementById('histogram');
    const title = document.getElementById('histogram-group');
    const { context, width, height } = prepareCanvas(canvas, 320);
    if (selected < 0) {
      title.textContent = 'no group';
      context.fillStyle = '#656d76';
      context.fillText('No sample matches the query.', 12, height / 2);
      return;
    }
    const group = groups[selected];
    title.textContent = displayName(group.name) + ' (' + formatInteger(group.sample_count) + ' samples)';
    const bins = group.histogram;
    const left = 56;
    const right = 12;
    const top = 28;
    const bottom = 40;
    const plotWidth = width - left - right;
    const plotHeight = height - top - bottom;
    let highest = 1;
    for (const bin of bins) highest = Math.max(highest, bin[2]);
    context.fillStyle = '#656d76';
    context.fillText('p50 ' + formatInteger(group.p50_cycles) + '   p95 ' + formatInteger(group.p95_cycles) +
      '   max ' + formatInteger(group.maximum_cycles) + ' cycles (log-spaced bins)', left, 12);
    context.strokeStyle = '#e1e4e8';
    context.textAlign = 'right';
    for (let tick = 0; tick <= 4; tick += 1) {
      const y = top + plotHeight - (plotHeight * tick) / 4;
      context.beginPath();
      context.moveTo(left, Math.round(y) + 0.5);
      context.lineTo(left + plotWidth, Math.round(y) + 0.5);
      context.stroke();
      context.fillText(formatCompact((highest * tick) / 4), left - 6, y);
    }
    if (bins.length === 0) return;
    const barWidth = plotWidth / bins.length;
    context.textAlign = 'center';
    const labelEvery = Math.max(1, Math.ceil(bins.length / Math.max(1, Math.floor(plotWidth / 56))));
    bins.forEach((bin, index) => {
      const barHeight = (plotHeight * bin[2]) / highest;
      context.fillStyle = groupColour(selected);
      context.fillRect(left + index * barWidth + 1, top + plotHeight - barHeight, Math.max(1, barWidth - 2), barHeight);
      if (index % labelEvery === 0) {
        context.fillStyle = '#656d76';
        context.fillText(formatCompact(bin[0]), left + index * barWidth + barWidth / 2, top + plotHeight + 12);
      }
    });
    context.fillText('duration (cycles, lower bound of each bin)', left + plotWidth / 2, height - 10);
    context.textAlign = 'left';
  }

  // ---------------------------------------------------------------- timeline
  function decode(base64) {
    const text = atob(base64);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  const tiles = timeline.tiles.map((tile) => ({ tile: tile.tile, slots: decode(tile.slots), kinds: decode(tile.kinds) }));
  const binCount = timeline.bin_count;
  const binCycles = timeline.bin_cycles;
  const view = { start: 0, end: Math.max(1, binCount) };
  const minimumBins = Math.min(8, Math.max(1, binCount));
  const colourBy = document.getElementById('colour-by');
  const timelineCanvas = document.getElementById('timeline');
  const tooltip = document.getElementById('tooltip');
  const GUTTER = 64;
  const AXIS = 28;
  let layout = null;

  function packedColour(hex) {
    const value = parseInt(hex.slice(1), 16);
    // ImageData is RGBA in memory; a little-endian Uint32 view reads it as ABGR.
    return ((255 << 24) | ((value & 0xff) << 16) | (value & 0xff00) | ((value >> 16) & 0xff)) >>> 0;
  }
  const slotColours = new Uint32Array(256);
  for (let slot = 0; slot < 256; slot += 1) {
    slotColours[slot] = packedColour(slot === SLOT_IDLE ? IDLE_COLOUR : groupColour(slot));
  }
  const kindColours = new Uint32Array(256).fill(packedColour(IDLE_COLOUR));
  kindColours[1] = packedColour(KIND_COLOURS[1]);
  kindColours[2] = packedColour(KIND_COLOURS[2]);
  const tally = new Uint32Array(256);
  const idleValue = { slots: SLOT_IDLE, kinds: 0 };

  // Summarises bins [first, last) into one pixel: the value found in most of
  // them, preferring any sample over idle so that short bursts stay visible.
  function dominant(values, first, last, idle) {
    if (last - first <= 1) return values[first];
    let best = idle;
    let bestCount = 0;
    for (let i = first; i < last; i += 1) tally[values[i]] += 1;
    for (let i = first; i < last; i += 1) {
      const value = values[i];
      if (value !== idle && tally[value] > bestCount) { best = value; bestCount = tally[value]; }
    }
    for (let i = first; i < last; i += 1) tally[values[i]] = 0;
    return best;
  }

  function drawTimeline() {
    const rows = tiles.length;
    const rowHeight = rows === 0 ? 16 : Math.max(1, Math.min(16, Math.floor(480 / rows)));
    const plotCssHeight = rows === 0 ? 40 : Math.min(600, rows * rowHeight);
    const { context, width, height, ratio } = prepareCanvas(timelineCanvas, plotCssHeight + AXIS);
    layout = { width, plotCssHeight, rows };
    const plotLeft = Math.round(GUTTER * ratio);
    const plotWidth = Math.max(1, timelineCanvas.width - plotLeft);
    const plotHeight = Math.max(1, Math.round(plotCssHeight * ratio));
    if (rows === 0 || binCount === 0) {
      context.fillStyle = '#656d76';
      context.fillText('No matching samples to draw.', GUTTER, 20);
      document.getElementById('timeline-range').textContent = '';
      return;
    }
    const byKind = colourBy.value === 'kind';
    const colours = byKind ? kindColours : slotColours;
    const image = context.createImageData(plotWidth, plotHeight);
    const pixels = new Uint32Array(image.data.buffer);
    const binsPerPixel = (view.end - view.start) / plotWidth;
    const firstBins = new Int32Array(plotWidth + 1);
    for (let x = 0; x <= plotWidth; x += 1) {
      firstBins[x] = Math.min(binCount, Math.floor(view.start + x * binsPerPixel));
    }
    let previousTile = null;
    for (let y = 0; y < plotHeight; y += 1) {
      const tile = tiles[Math.min(rows - 1, Math.floor((y * rows) / plotHeight))];
      const rowStart = y * plotWidth;
      // A tile taller than one pixel repeats its first pixel row.
      if (tile === previousTile) {
        pixels.copyWithin(rowStart, rowStart - plotWidth, rowStart);
        continue;
      }
      previousTile = tile;
      const values = byKind ? tile.kinds : tile.slots;
      const idle = byKind ? idleValue.kinds : idleValue.slots;
      for (let x = 0; x < plotWidth; x += 1) {
        const first = firstBins[x];
        const last = Math.max(first + 1, firstBins[x + 1]);
        pixels[rowStart + x] = first >= binCount ? colours[idle] : colours[dominant(values, first, Math.min(last, binCount), idle)];
      }
    }
    context.putImageData(image, plotLeft, 0);
    // Thin separators between tiles when rows are tall enough to see them.
    if (rowHeight >= 6 && rows * rowHeight <= plotCssHeight) {
      context.fillStyle = 'rgba(255,255,255,0.9)';
      for (let row = 1; row < rows; row += 1) context.fillRect(GUTTER, row * rowHeight, width - GUTTER, 1);
    }
    context.fillStyle = '#1f2328';
    context.textAlign = 'right';
    if (rowHeight >= 11) {
      tiles.forEach((tile, row) => context.fillText('tile ' + tile.tile, GUTTER - 6, row * rowHeight + rowHeight / 2));
    } else {
      context.fillText('tile ' + tiles[0].tile, GUTTER - 6, 6);
      context.fillText('tile ' + tiles[rows - 1].tile, GUTTER - 6, plotCssHeight - 6);
    }
    drawAxis(context, width, plotCssHeight);
    const startCycle = view.start * binCycles;
    const endCycle = Math.min(view.end * binCycles, timeline.end_cycles);
    document.getElementById('timeline-range').textContent = 'cycles ' + formatInteger(startCycle) + ' to ' +
      formatInteger(endCycle) + ' of ' + formatInteger(timeline.end_cycles) + ' · ' + formatInteger(binCycles) +
      ' cycles per bin · ' + formatInteger(rows) + ' tiles';
  }

  function drawAxis(context, width, top) {
    const plotWidth = width - GUTTER;
    const startCycle = view.start * binCycles;
    const spanCycles = (view.end - view.start) * binCycles;
    const rough = spanCycles / Math.max(1, Math.floor(plotWidth / 110));
    const power = Math.pow(10, Math.floor(Math.log10(Math.max(1, rough))));
    const step = [1, 2, 5, 10].map((m) => m * power).find((candidate) => candidate >= rough) || power * 10;
    context.strokeStyle = '#8c959f';
    context.fillStyle = '#656d76';
    context.textAlign = 'center';
    context.beginPath();
    context.moveTo(GUTTER, top + 0.5);
    context.lineTo(width, top + 0.5);
    // Labels are kept inside the plot and skipped where they would overlap.
    let lastRight = -Infinity;
    for (let cycle = Math.ceil(startCycle / step) * step; cycle <= startCycle + spanCycles; cycle += step) {
      const x = GUTTER + ((cycle - startCycle) / spanCycles) * plotWidth;
      context.moveTo(Math.round(x) + 0.5, top);
      context.lineTo(Math.round(x) + 0.5, top + 5);
      const label = cycle === 0 ? '0'
        : formatCompact(cycle) + (data.clock_hz > 0 ? ' (' + formatTime(cycle) + ')' : '');
      const half = context.measureText(label).width / 2;
      const centre = Math.min(Math.max(x, GUTTER + half), width - half);
      if (centre - half < lastRight + 8) continue;
      context.fillText(label, centre, top + 16);
      lastRight = centre + half;
    }
    context.stroke();
    context.textAlign = 'left';
  }

  function drawLegend() {
    const legend = document.getElementById('legend');
    const items = [];
    if (colourBy.value === 'kind') {
      items.push(['exchange', KIND_COLOURS[1]], ['compute', KIND_COLOURS[2]]);
    } else {
      order.slice(0, 40).forEach((index) => items.push([displayName(groups[index].name), groupColour(index)]));
      if (groups.length > 40) items.push(['… ' + (groups.length - 40) + ' more (see table)', '#ffffff']);
      items.push(['other groups', OTHER_COLOUR]);
    }
    items.push(['idle', IDLE_COLOUR]);
    legend.replaceChildren(...items.map(([label, colour]) => {
      const item = element('span', undefined, 'item');
      const swatch = element('span', undefined, 'swatch');
      swatch.style.background = colour;
      item.title = label;
      item.append(swatch, document.createTextNode(label));
      return item;
    }));
  }

  // Coalesces the redraws of a burst of wheel or drag events into one per frame.
  let drawPending = false;
  function requestTimelineDraw() {
    if (drawPending) return;
    drawPending = true;
    window.requestAnimationFrame(() => {
      drawPending = false;
      drawTimeline();
    });
  }
  function clampView() {
    const span = Math.max(minimumBins, Math.min(binCount, view.end - view.start));
    view.start = Math.max(0, Math.min(binCount - span, view.start));
    view.end = view.start + span;
  }
  function zoom(factor, anchor) {
    if (binCount === 0) return;
    const span = view.end - view.start;
    const newSpan = Math.max(minimumBins, Math.min(binCount, span * factor));
    view.start = anchor - ((anchor - view.start) * newSpan) / span;
    view.end = view.start + newSpan;
    clampView();
    requestTimelineDraw();
  }
  function binAt(cssX) {
    const fraction = (cssX - GUTTER) / Math.max(1, (layout ? layout.width : 1) - GUTTER);
    return view.start + fraction * (view.end - view.start);
  }
  let drag = null;
  timelineCanvas.addEventListener('wheel', (event) => {
    event.preventDefault();
    zoom(event.deltaY > 0 ? 1.25 : 0.8, binAt(event.offsetX));
  }, { passive: false });
  timelineCanvas.addEventListener('mousedown', (event) => {
    drag = { x: event.offsetX, start: view.start, end: view.end };
  });
  window.addEventListener('mouseup', () => { drag = null; });
  timelineCanvas.addEventListener('mouseleave', () => { tooltip.hidden = true; });
  timelineCanvas.addEventListener('mousemove', (event) => {
    if (!layout || tiles.length === 0 || binCount === 0) return;
    if (drag) {
      const shift = ((event.offsetX - drag.x) / Math.max(1, layout.width - GUTTER)) * (drag.end - drag.start);
      view.start = drag.start - shift;
      view.end = drag.end - shift;
      clampView();
      requestTimelineDraw();
      tooltip.hidden = true;
      return;
    }
    if (event.offsetX < GUTTER || event.offsetY >= layout.plotCssHeight) { tooltip.hidden = true; return; }
    const tile = tiles[Math.min(tiles.length - 1, Math.floor((event.offsetY * tiles.length) / layout.plotCssHeight))];
    const bin = Math.min(binCount - 1, Math.floor(binAt(event.offsetX)));
    const slot = tile.slots[bin];
    const kind = tile.kinds[bin];
    const what = slot === SLOT_IDLE ? 'idle' : slot === SLOT_OTHER ? 'a group outside the table'
      : data.group_by + ' ' + displayName(groups[slot].name);
    tooltip.textContent = 'tile ' + tile.tile + '\ncycles ' + formatInteger(bin * binCycles) + ' to ' +
      formatInteger((bin + 1) * binCycles) + '\n' + what + (kind === 0 ? '' : '\nmostly ' + (kind === 2 ? 'compute' : 'exchange'));
    tooltip.hidden = false;
    const left = Math.min(event.offsetX + 14, layout.width - 260);
    tooltip.style.left = Math.max(0, left) + 'px';
    tooltip.style.top = (event.offsetY + 14) + 'px';
  });
  timelineCanvas.addEventListener('dblclick', () => {
    view.start = 0;
    view.end = Math.max(1, binCount);
    drawTimeline();
  });
  document.getElementById('zoom-in').addEventListener('click', () => zoom(0.5, (view.start + view.end) / 2));
  document.getElementById('zoom-out').addEventListener('click', () => zoom(2, (view.start + view.end) / 2));
  document.getElementById('zoom-reset').addEventListener('click', () => {
    view.start = 0;
    view.end = Math.max(1, binCount);
    drawTimeline();
  });
  colourBy.addEventListener('change', () => { drawTimeline(); drawLegend(); });

  // ---------------------------------------------------------------- longest samples
  function renderSamples() {
    if (data.samples.length === 0) return;
    document.getElementById('samples-section').hidden = false;
    const sampleTable = document.getElementById('samples');
    const head = element('tr');
    ['Tile', 'Offset', 'Duration', 'Phase', 'Epoch', 'Kind', 'Operation', 'Kernel', 'Metadata'].forEach((label, index) => {
      head.append(element('th', label, index >= 5 ? 'text' : undefined));
    });
    sampleTable.tHead.append(head);
    for (const sample of data.samples) {
      const row = element('tr');
      const cells = [formatInteger(sample.tile), formatInteger(sample.offset), formatInteger(sample.duration),
        String(sample.phase), String(sample.epoch), sample.kind, sample.operation, sample.kernel,
        sample.metadata.map(([name, value]) => name + '=' + value).join('; ')];
      cells.forEach((text, index) => {
        const cell = element('td', text);
        if (index >= 5) cell.className = 'text';
        row.append(cell);
      });
      sampleTable.tBodies[0].append(row);
    }
  }

  // ---------------------------------------------------------------- balance
  // The balance of the run under the same question: its figures, then its occurrences (most
  // idle first), holders and critical groups, each list cut to the rows the data holds.
  function renderBalance() {
    const balance = data.balance;
    const run = balance.balance;
    const figures = [
      ['Tiles', formatInteger(run.tiles)],
      ['Occurrences', formatInteger(run.occurrences)],
      ['Held', formatInteger(run.held_cycles) + ' cycles'],
      ['Held time', formatTime(run.held_cycles)],
      ['Work cycles', formatInteger(run.work_cycles)],
      ['Idle cycles', formatInteger(run.idle_cycles)],
      ['Balance', formatNumber(100 * run.balance, 1) + '%'],
    ];
    const list = document.getElementById('balance-totals');
    for (const [label, value] of figures) {
      const item = element('div');
      item.append(element('dt', label), element('dd', value));
      list.append(item);
    }
    const fill = (id, rows, cells, empty) => {
      const tableBody = document.querySelector('#' + id + ' tbody');
      for (const row of rows) {
        const line = element('tr');
        line.append(...cells(row));
        tableBody.append(line);
      }
      if (rows.length === 0) {
        emptyTableNotice(tableBody, empty, document.querySelectorAll('#' + id + ' th').length);
      }
    };
    fill('balance-occurrences', balance.occurrences, (o) => [
      element('td', String(o.phase)), element('td', String(o.epoch)), element('td', String(o.holder)),
      element('td', formatInteger(o.held_cycles)), element('td', formatNumber(o.mean_cycles, 1)),
      element('td', formatNumber(100 * o.balance, 1) + '%'), element('td', formatInteger(o.idle_cycles)),
      element('td', formatInteger(o.busy_tiles))], 'No sample matches the query.');
    fill('balance-holders', balance.holders, (h) => [
      element('td', String(h.physical_tile)), element('td', formatInteger(h.held_count)),
      element('td', formatInteger(h.held_cycles))], 'No tile held an occurrence.');
    fill('balance-groups', balance.groups, (g) => {
      const name = element('td', displayName(g.name), 'text');
      if (Object.keys(g.dimensions).length > 0) name.title = dimensionsText(g.dimensions);
      return [name, element('td', formatInteger(g.critical_cycles)),
        element('td', formatInteger(g.critical_samples)), element('td', formatNumber(100 * g.share, 1) + '%')];
    }, 'No sample on the holders\' path.');
  }

  // ---------------------------------------------------------------- first draw
  function drawAll() {
    drawBars();
    drawHistogram();
    drawTimeline();
  }
  renderRows();
  if (selected >= 0) rowElements[selected].classList.add('selected');
  renderSamples();
  renderBalance();
  drawAll();
  drawLegend();
  redrawOnResize(drawAll);
  ready({ rows: String(groupRows(body).length), tiles: String(tiles.length),
    occurrences: String(data.balance.occurrences.length) },
    ['bars', 'histogram', 'timeline'], 'Ready: ' + groups.length + ' groups, ' + tiles.length + ' tiles on the timeline.');

  // Works the page's own controls for a browser test (see checkControls).
  checkControls(() => {
    const problems = [];
    const header = Array.from(headRow.children).find((cell) => cell.dataset.key === 'sample_count');
    const counts = () => groupRows(body).map((row) => groups[Number(row.dataset.index)].sample_count);
    header.click();
    if (counts().some((count, i, all) => i > 0 && all[i - 1] < count)) problems.push('sorting down');
    header.click();
    if (counts().some((count, i, all) => i > 0 && all[i - 1] > count)) problems.push('sorting up');
    if (groups.length > 1) {
      rowElements[1].click();
      if (!rowElements[1].classList.contains('selected')) problems.push('selecting a row');
      const title = document.getElementById('histogram-group').textContent;
      if (!title.startsWith(displayName(groups[1].name))) problems.push('the histogram of the row');
    }
    if (binCount > 1) {
      const span = view.end - view.start;
      document.getElementById('zoom-in').click();
      if (!(view.end - view.start < span)) problems.push('zooming');
      colourBy.value = 'kind';
      colourBy.dispatchEvent(new Event('change'));
      if (document.getElementById('legend').children.length !== 3) problems.push('colouring by kind');
    }
    return problems;
  });
})();
