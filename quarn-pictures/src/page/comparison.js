// Draws the comparison of two profiles from the JSON embedded in the page; it
// runs after common.js, in the same script element. Every text from the
// profiles is set with textContent or drawn on a canvas, never parsed as
// markup. A side that lacks a group is null and counts as 0 in a change.
(function () {
  const {
    readData, formatNumber, capitalise, displayName, dimensionsText, element, sortableHeader,
    nextAscending, markSorted, placeRows, groupRows, emptyTableNotice, prepareCanvas, fitText,
    redrawOnResize, ready, checkControls,
  } = quarnPage;
  const data = readData('comparison-data');
  if (data === null) return;

  const GREW_COLOUR = '#cf222e';
  const SHRANK_COLOUR = '#1a7f37';
  const MAX_BARS = 20;
  const groups = data.groups;
  // The figures compared per group; `more` and `less` name the two directions.
  const FIGURES = [
    { key: 'phase_cycles', label: 'Phase cycles', digits: 0, more: 'slower', less: 'faster' },
    { key: 'phase_ms', label: 'Phase ms', digits: 4, more: 'slower', less: 'faster' },
    { key: 'work_cycles', label: 'Work cycles', digits: 0, more: 'slower', less: 'faster' },
    { key: 'sample_count', label: 'Samples', digits: 0, more: 'more', less: 'fewer' },
    { key: 'p50_cycles', label: 'p50 cycles', digits: 0, more: 'slower', less: 'faster' },
    { key: 'p95_cycles', label: 'p95 cycles', digits: 0, more: 'slower', less: 'faster' },
    { key: 'maximum_cycles', label: 'Max cycles', digits: 0, more: 'slower', less: 'faster' },
    { key: 'average_active_tiles', label: 'Active tiles', digits: 2, more: 'more', less: 'fewer' },
  ];

  // A signed figure, without a sign when it shows as zero.
  function formatChange(value, digits) {
    const text = formatNumber(Math.abs(value), digits);
    if (!/[1-9]/.test(text)) return text;
    return (value > 0 ? '+' : '-') + text;
  }
  function formatPercent(value) {
    return value === null ? '' : formatChange(value, 1) + '%';
  }
  // The figures of one group: each side's value (null when missing), the
  // change and the change in percent of the base, which a base of 0 lacks.
  function side(group, name, key) {
    return group[name] === null ? null : group[name][key];
  }
  function change(group, key) {
    return (side(group, 'new', key) || 0) - (side(group, 'base', key) || 0);
  }
  function percent(group, key) {
    const base = side(group, 'base', key) || 0;
    const fresh = side(group, 'new', key) || 0;
    if (base === 0) return fresh === 0 ? 0 : null;
    return (100 * (fresh - base)) / base;
  }
  function direction(value) {
    return value > 0 ? 'grew' : value < 0 ? 'shrank' : undefined;
  }

  // ---------------------------------------------------------------- header
  document.getElementById('profile-names').textContent = data.base_profile + ' → ' + data.new_profile;
  document.title = 'Profile comparison: ' + data.base_profile + ' → ' + data.new_profile;
  const sortFigure = FIGURES.find((figure) => figure.key === data.sort_by);
  const phrases = ['grouped by ' + data.group_by,
    sortFigure ? 'sorted by the change of ' + sortFigure.label.toLowerCase() : 'sorted by name']
    .concat(data.filters);
  document.getElementById('query-text').textContent = capitalise(phrases.join('; '));

  // ---------------------------------------------------------------- totals
  function fillTotals() {
    const table = document.getElementById('totals-table');
    const head = element('tr');
    ['', 'Base', 'New', 'Change', 'Change %'].forEach((label) => head.append(element('th', label)));
    table.tHead.append(head);
    const rows = [
      ['Tiles', 'tile_count', 0],
      ['Samples', 'sample_count', 0],
      ['Matching samples', 'matched_sample_count', 0],
      ['Profile span (cycles)', 'profile_span_cycles', 0],
    ];
    if (data.base.clock_hz > 0 || data.new.clock_hz > 0) rows.push(['Profile span (ms)', 'profile_span_ms', 4]);
    rows.push(['Clock rate (Hz)', 'clock_hz', 0]);
    if (data.base.at_offset !== null || data.new.at_offset !== null) rows.push(['At cycle', 'at_offset', 0]);
    const totals = { base: data.base, new: data.new };
    for (const [label, key, digits] of rows) {
      const row = element('tr');
      const difference = change(totals, key);
      row.append(element('td', label),
        element('td', data.base[key] === null ? '-' : formatNumber(data.base[key], digits)),
        element('td', data.new[key] === null ? '-' : formatNumber(data.new[key], digits)),
        element('td', formatChange(difference, digits), direction(difference)),
        element('td', formatPercent(percent(totals, key)), direction(difference)));
      table.tBodies[0].append(row);
    }
  }
  fillTotals();

  // ---------------------------------------------------------------- group table
  const columns = [
    { key: 'name', label: capitalise(data.group_by), text: true, value: (group) => group.name },
    { key: 'status', label: 'Status', text: true, value: (group) => group.status },
  ];
  for (const figure of FIGURES) {
    columns.push(
      { key: figure.key + ':base', figure, side: 'base', label: 'Base', value: (group) => side(group, 'base', figure.key) },
      { key: figure.key + ':new', figure, side: 'new', label: 'New', value: (group) => side(group, 'new', figure.key) },
      { key: figure.key + ':change', figure, side: 'change', label: 'Change', value: (group) => change(group, figure.key) },
      { key: figure.key + ':percent', figure, side: 'percent', label: '%', value: (group) => percent(group, figure.key) });
  }
  const table = document.getElementById('groups');
  const body = table.tBodies[0];
  const figureRow = element('tr');
  const sideRow = element('tr');
  table.tHead.append(figureRow, sideRow);
  let order = groups.map((_, index) => index);
  let sortState = { key: null, ascending: false };
  const sortHeaders = [];

  function sortHeader(column, cell) {
    sortHeaders.push(sortableHeader(cell, column.key, () => sortBy(column)));
    return cell;
  }
  for (const column of columns) {
    if (column.text) {
      const cell = sortHeader(column, element('th', column.label, 'text'));
      cell.rowSpan = 2;
      figureRow.append(cell);
    } else {
      if (column.side === 'base') {
        const cell = element('th', column.figure.label, 'figure');
        cell.colSpan = 4;
        figureRow.append(cell);
      }
      sideRow.append(sortHeader(column, element('th', column.label, column.side === 'base' ? 'side-base' : undefined)));
    }
  }

  const rowElements = groups.map((group, index) => {
    const row = element('tr', undefined, 'status-' + group.status);
    row.dataset.index = String(index);
    const name = element('td', displayName(group.name));
    name.title = Object.keys(group.dimensions).length > 0 ? dimensionsText(group.dimensions) : group.name;
    row.append(name, element('td', group.status, 'status'));
    for (const figure of FIGURES) {
      const base = side(group, 'base', figure.key);
      const fresh = side(group, 'new', figure.key);
      const difference = change(group, figure.key);
      row.append(
        element('td', base === null ? '-' : formatNumber(base, figure.digits), 'side-base'),
        element('td', fresh === null ? '-' : formatNumber(fresh, figure.digits)),
        element('td', formatChange(difference, figure.digits), direction(difference)),
        element('td', formatPercent(percent(group, figure.key)), direction(difference)));
    }
    return row;
  });
  if (groups.length === 0) {
    emptyTableNotice(body, 'No sample matches the query in either profile.', columns.length);
  }

  // Missing values (a side without the group, a percentage of 0) go last in
  // either direction; full ties keep the comparison's own order.
  function compareRows(column, ascending) {
    return (a, b) => {
      const left = column.value(groups[a]);
      const right = column.value(groups[b]);
      if (left === null || right === null) {
        if (left !== right) return left === null ? 1 : -1;
        return a - b;
      }
      let result = left < right ? -1 : left > right ? 1 : 0;
      if (!ascending) result = -result;
      return result === 0 ? a - b : result;
    };
  }
  function sortBy(column) {
    const ascending = nextAscending(sortState, column);
    sortState = { key: column.key, ascending };
    order = groups.map((_, index) => index).sort(compareRows(column, ascending));
    markSorted(sortHeaders, column.key, ascending);
    renderRows();
  }
  function renderRows() {
    placeRows(body, order, rowElements);
  }

  // ---------------------------------------------------------------- largest changes
  const figureSelect = document.getElementById('chart-figure');
  for (const figure of FIGURES) {
    const option = element('option', figure.label);
    option.value = figure.key;
    figureSelect.append(option);
  }
  figureSelect.value = FIGURES.some((figure) => figure.key === data.sort_by) ? data.sort_by : 'phase_cycles';

  function drawChanges() {
    const canvas = document.getElementById('changes');
    const figure = FIGURES.find((candidate) => candidate.key === figureSelect.value);
    canvas.dataset.figure = figure.key;
    const ranked = groups.map((_, index) => index).filter((index) => change(groups[index], figure.key) !== 0);
    ranked.sort((a, b) => Math.abs(change(groups[b], figure.key)) - Math.abs(change(groups[a], figure.key)) ||
      (groups[a].name < groups[b].name ? -1 : groups[a].name > groups[b].name ? 1 : 0));
    const shown = ranked.slice(0, MAX_BARS);
    canvas.dataset.bars = String(shown.length);
    const rowHeight = 24;
    const top = 34;
    const bottom = 12;
    const { context, width } = prepareCanvas(canvas, top + bottom + Math.max(1, shown.length) * rowHeight);
    const labelWidth = Math.min(200, width * 0.25);
    const barLabel = (index) => {
      const group = groups[index];
      const share = percent(group, figure.key);
      return formatChange(change(group, figure.key), figure.digits) +
        ' (' + (share === null ? group.status : formatPercent(share)) + ')';
    };
    // Room beyond the longest bars for their figures, alike on both sides so
    // that zero stays in the middle.
    let margin = 0;
    for (const index of shown) margin = Math.max(margin, context.measureText(barLabel(index)).width + 8);
    margin = Math.min(margin, width * 0.25);
    const plotLeft = labelWidth + 10 + margin;
    const plotWidth = Math.max(20, width - plotLeft - margin);
    const zero = plotLeft + plotWidth / 2;
    context.fillStyle = SHRANK_COLOUR;
    context.textAlign = 'right';
    context.fillText('◀ ' + figure.less, zero - 8, 12);
    context.fillStyle = GREW_COLOUR;
    context.textAlign = 'left';
    context.fillText(figure.more + ' ▶', zero + 8, 12);
    if (ranked.length > MAX_BARS) {
      context.fillStyle = '#656d76';
      context.textAlign = 'right';
      context.fillText(MAX_BARS + ' largest of ' + ranked.length + ' changes', width - 4, 12);
    }
    if (shown.length === 0) {
      context.fillStyle = '#656d76';
      context.textAlign = 'left';
      context.fillText('No group changed its ' + figure.label.toLowerCase() + '.', 8, top + rowHeight / 2);
      return;
    }
    let largest = 0;
    for (const index of shown) largest = Math.max(largest, Math.abs(change(groups[index], figure.key)));
    const scale = plotWidth / 2 / largest;
    shown.forEach((index, row) => {
      const group = groups[index];
      const difference = change(group, figure.key);
      const y = top + row * rowHeight;
      const length = Math.max(1, Math.abs(difference) * scale);
      context.fillStyle = '#1f2328';
      context.textAlign = 'right';
      context.fillText(fitText(context, displayName(group.name), labelWidth), labelWidth, y + rowHeight / 2);
      context.fillStyle = difference > 0 ? GREW_COLOUR : SHRANK_COLOUR;
      context.fillRect(difference > 0 ? zero : zero - length, y + 4, length, rowHeight - 8);
      context.fillStyle = '#656d76';
      context.textAlign = difference > 0 ? 'left' : 'right';
      context.fillText(barLabel(index), difference > 0 ? zero + length + 4 : zero - length - 4, y + rowHeight / 2);
    });
    context.strokeStyle = '#8c959f';
    context.beginPath();
    context.moveTo(Math.round(zero) + 0.5, top - 4);
    context.lineTo(Math.round(zero) + 0.5, top + shown.length * rowHeight + 4);
    context.stroke();
    context.textAlign = 'left';
  }
  figureSelect.addEventListener('change', drawChanges);

  // ---------------------------------------------------------------- first draw
  renderRows();
  drawChanges();
  redrawOnResize(drawChanges);
  ready({ rows: String(groupRows(body).length) }, ['changes'],
    'Ready: ' + groups.length + ' groups compared.');

  // Works the page's own controls for a browser test (see checkControls).
  checkControls(() => {
    const problems = [];
    const header = sortHeaders.find((cell) => cell.dataset.key === 'phase_cycles:change');
    const changes = () => groupRows(body).map((row) => change(groups[Number(row.dataset.index)], 'phase_cycles'));
    header.click();
    if (changes().some((value, i, all) => i > 0 && all[i - 1] < value)) problems.push('sorting down');
    header.click();
    if (changes().some((value, i, all) => i > 0 && all[i - 1] > value)) problems.push('sorting up');
    sortHeaders.find((cell) => cell.dataset.key === 'name').click();
    const names = groupRows(body).map((row) => groups[Number(row.dataset.index)].name);
    if (names.some((name, i) => i > 0 && names[i - 1] > name)) problems.push('sorting by name');
    figureSelect.value = 'sample_count';
    figureSelect.dispatchEvent(new Event('change'));
    const canvas = document.getElementById('changes');
    const bars = groups.filter((group) => change(group, 'sample_count') !== 0).length;
    if (canvas.dataset.figure !== 'sample_count' || canvas.dataset.bars !== String(Math.min(MAX_BARS, bars))) {
      problems.push('choosing the figure');
    }
    return problems;
  });
})();
