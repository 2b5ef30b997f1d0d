// The page of `quarn-profile serve`: choosers that make a question, the
// server's answer as a group table, and a group's duration histogram and
// longest samples on a click; or, in the Balance view, a heat map of the tiles
// by phase occurrence, a bar per occurrence of held against mean cycles, and
// an occurrence's tiles and holder's samples on a click. Every answer is fetched from the server's API
// with the token of the page's address; the address holds the question, so
// a view can be reloaded or shared. It runs after common.js, in the same
// script element. Every text from the profile is set with textContent or
// drawn on a canvas, never parsed as markup.
(function () {
  const {
    formatInteger, formatNumber, displayName, dimensionsText, element, onActivate,
    emptyTableNotice, prepareCanvas, fitText,
  } = quarnPage;
  const statusElement = document.getElementById('status');
  function setStatus(state, text) {
    statusElement.dataset.status = state;
    statusElement.textContent = text;
  }
  window.addEventListener('error', (event) => setStatus('error', 'Error: ' + event.message));

  const address = new URLSearchParams(window.location.search);
  const token = address.get('token') || '';
  const checking = window.location.hash === '#check';
  // The choosers, each named by the API parameter it sets. Those the server
  // does not offer yet (its /api/profile lists the parameters) stay hidden.
  const TEXT_CHOOSERS = ['kernel', 'operation_contains', 'tiles', 'phases', 'meta', 'at', 'limit',
    'from_', 'to', 'percentiles'];
  const CHOOSERS = ['group_by', 'sort_by', 'kind'].concat(TEXT_CHOOSERS);
  const DETAIL_SAMPLES = 200;
  const LISTED_SAMPLES = 20;
  // The balance view: the heat map's height (a tile bin per CSS pixel at most), the bars'
  // height, and the tiles an occurrence lists.
  const MAP_HEIGHT = 240;
  const BARS_HEIGHT = 110;
  const LISTED_TILES = 100;
  // The balance's own orders, offered by "Sort by" in its view.
  const BALANCE_SORT_WORDS = ['idle', 'held', 'balance', 'phase'];
  // Parameters of the query that the balance does not take.
  const NOT_BALANCE = new Set(['sample_limit', 'percentiles', 'histogram']);
  let profile = null;
  let answer = null;
  let selectedName = null;
  let balanceAnswer = null;
  let matrix = null;
  let selectedOccurrence = null;  // {phase, epoch}
  let generation = 0;

  function fetchJson(path, parameters) {
    const query = new URLSearchParams(parameters);
    return fetch(path + (query.toString() ? '?' + query : ''), {
      headers: { 'X-Quarn-Token': token }, cache: 'no-store',
    }).then((response) => response.json().then((body) => {
      if (!response.ok) throw new Error(body.error || ('HTTP ' + response.status));
      return body;
    }));
  }

  function formatCycles(cycles) {
    const clock = profile ? profile.clock_hz : 0;
    if (clock <= 0) return formatInteger(cycles) + ' cycles';
    const microseconds = cycles * 1e6 / clock;
    if (microseconds >= 1e3) return formatNumber(microseconds / 1e3, 3) + ' ms';
    return formatNumber(microseconds, 3) + ' µs';
  }

  // ---------------------------------------------------------------- the question
  // The question as API parameters, from the choosers; empty ones are left out.
  function question() {
    const parameters = [];
    for (const name of CHOOSERS) {
      const control = document.getElementById('ask-' + name);
      if (!control || control.closest('label').hidden) continue;
      const value = control.value;
      if (value === '') continue;
      if (name === 'meta' || name === 'tiles' || name === 'phases') {
        for (const item of value.split(name === 'meta' ? ';' : ' ')) {
          if (item.trim() !== '') parameters.push([name, item.trim()]);
        }
      } else {
        parameters.push([name, value]);
      }
    }
    return parameters;
  }
  // Sets the choosers from the page's address.
  function readAddress() {
    for (const name of CHOOSERS) {
      const control = document.getElementById('ask-' + name);
      if (!control) continue;
      const values = address.getAll(name);
      if (values.length > 0) control.value = values.join(name === 'meta' ? ';' : ' ');
    }
    selectedName = address.get('group');
    const occurrence = /^(\d+)\/(\d+)$/.exec(address.get('occurrence') || '');
    selectedOccurrence = occurrence ? { phase: Number(occurrence[1]), epoch: Number(occurrence[2]) } : null;
  }
  function currentView() {
    return document.getElementById('view').value;
  }
  // The question without the query's listing: what the balance routes take.
  function balanceQuestion() {
    return question().filter(([name]) => !NOT_BALANCE.has(name));
  }
  // Writes the question, the view, the selected group or occurrence and the token into the address.
  function writeAddress() {
    const parameters = [['token', token]].concat(question());
    const view = currentView();
    if (view !== 'groups') parameters.push(['view', view]);
    if (view === 'balance' && selectedOccurrence !== null) {
      parameters.push(['occurrence', selectedOccurrence.phase + '/' + selectedOccurrence.epoch]);
    } else if (selectedName !== null) {
      parameters.push(['group', selectedName]);
    }
    window.history.replaceState(null, '',
      '?' + new URLSearchParams(parameters).toString() + window.location.hash);
  }

  function fillSelect(select, words, emptyWord) {
    select.replaceChildren();
    if (emptyWord !== undefined) select.append(new Option(emptyWord, ''));
    for (const word of words) select.append(new Option(word, word));
  }
  function fillChoosers() {
    // The kernel first: it is the default.
    const groupWords = ['kernel'].concat(profile.group_by_words.filter((word) => word !== 'kernel'));
    fillSelect(document.getElementById('ask-group_by'), groupWords);
    fillSortWords();
    fillSelect(document.getElementById('ask-kind'), ['exchange', 'compute'], 'any');
    const kernels = document.getElementById('kernel-names');
    kernels.replaceChildren(...profile.kernels.map((name) => {
      const option = document.createElement('option');
      option.value = name;
      return option;
    }));
    const offered = new Set(profile.parameters.concat(['meta']));
    for (const name of TEXT_CHOOSERS) {
      document.getElementById('ask-' + name).closest('label').hidden = !offered.has(name);
    }
    document.getElementById('profile-name').textContent = profile.name;
    document.title = 'quarn-profile serve: ' + profile.name;
    if (profile.base_name === null) document.querySelector('#view option[value="comparison"]').remove();
  }
  // "Sort by" offers the query's orders, or the balance's in its view.
  function fillSortWords() {
    const select = document.getElementById('ask-sort_by');
    const words = currentView() === 'balance' ? BALANCE_SORT_WORDS : profile.sort_by_words;
    if (select.dataset.words === words.join(' ')) return;
    const kept = select.value;
    fillSelect(select, words);
    select.dataset.words = words.join(' ');
    if (words.includes(kept)) select.value = kept;
  }
  // Shows the sections of the current view.
  function showView() {
    const view = currentView();
    document.getElementById('groups-view').hidden = view === 'balance';
    document.getElementById('balance-view').hidden = view !== 'balance';
    if (view !== 'balance') document.getElementById('occurrence-detail').hidden = true;
    if (view !== 'groups') document.getElementById('detail').hidden = true;
  }

  // ---------------------------------------------------------------- the answer
  const COLUMNS = [
    ['Samples', (g) => formatInteger(g.sample_count)],
    ['Tiles', (g) => formatInteger(g.tile_count)],
    ['Phase time', (g) => formatCycles(g.phase_cycles)],
    ['Work cycles', (g) => formatInteger(g.work_cycles)],
    ['Active tiles', (g) => formatNumber(g.average_active_tiles, 2)],
    ['p50', (g) => formatInteger(g.p50_cycles)],
    ['p95', (g) => formatInteger(g.p95_cycles)],
    ['Maximum', (g) => formatInteger(g.maximum_cycles)],
  ];
  function showTotals(body) {
    const totals = document.getElementById('totals');
    const items = [
      ['Samples', formatInteger(body.sample_count)],
      ['Matching samples', formatInteger(body.matched_sample_count)],
      ['Tiles', formatInteger(body.tile_count)],
      ['Profile span', formatCycles(body.profile_span_cycles)],
      ['Groups', formatInteger(body.groups.length)],
    ];
    totals.replaceChildren(...items.map(([label, value]) => {
      const item = element('div');
      item.append(element('dt', label), element('dd', value));
      return item;
    }));
  }
  // The percentiles the question asked for, a column each after the fixed ones.
  function columnsFor(body) {
    const asked = body.groups.length > 0 && body.groups[0].percentiles ? body.groups[0].percentiles : [];
    return COLUMNS.concat(asked.map((entry, k) =>
      ['p' + entry.percent, (g) => formatInteger(g.percentiles[k].cycles)]));
  }
  function showGroups(body) {
    const table = document.getElementById('groups');
    const columns = columnsFor(body);
    const head = element('tr');
    head.append(element('th', 'Group'), ...columns.map(([title]) => element('th', title)));
    table.tHead.replaceChildren(head);
    const rows = body.groups.map((group, index) => {
      const row = element('tr');
      row.dataset.index = String(index);
      row.tabIndex = 0;
      const name = element('td', displayName(group.name));
      name.title = dimensionsText(group.dimensions);
      row.append(name, ...columns.map(([, value]) => element('td', value(group))));
      if (group.name === selectedName) row.classList.add('selected');
      onActivate(row, () => selectGroup(group.name));
      return row;
    });
    table.tBodies[0].replaceChildren(...rows);
    if (rows.length === 0) emptyTableNotice(table.tBodies[0], 'No sample matches the query', columns.length + 1);
  }
  function showComparison(body) {
    const table = document.getElementById('groups');
    const head = element('tr');
    for (const title of ['Group', 'Status', 'Base', 'New', 'Change']) head.append(element('th', title));
    table.tHead.replaceChildren(head);
    const field = { 'phase-cycles': 'phase_cycles', 'work-cycles': 'work_cycles',
      'maximum-cycles': 'maximum_cycles', samples: 'sample_count', name: 'phase_cycles' }[
      document.getElementById('ask-sort_by').value];
    const rows = body.groups.map((group, index) => {
      const row = element('tr');
      row.dataset.index = String(index);
      const base = group.base ? group.base[field] : 0;
      const fresh = group.new ? group.new[field] : 0;
      const change = fresh - base;
      row.append(element('td', displayName(group.name)), element('td', group.status, 'text'),
        element('td', formatInteger(base)), element('td', formatInteger(fresh)),
        element('td', (change > 0 ? '+' : '') + formatInteger(change) +
          (base > 0 ? ' (' + formatNumber(100 * change / base, 1) + '%)' : '')));
      return row;
    });
    table.tBodies[0].replaceChildren(...rows);
    if (rows.length === 0) emptyTableNotice(table.tBodies[0], 'No sample matches the query', 5);
  }

  // ---------------------------------------------------------------- a group
  // The filters that narrow the question to the group's samples; the samples
  // are then checked against the group exactly, since a phase filter takes
  // every epoch and an operation filter every operation containing the name.
  function groupFilter(group, groupBy) {
    // The group's own filter takes the place of the question's on the same field.
    const replaced = { kernel: 'kernel', kind: 'kind' }[groupBy];
    // The grouping stays, so that the answer's row of the group carries its histogram.
    const parameters = question().filter(([name]) => name !== 'limit' && name !== 'sample_limit' &&
      name !== 'histogram' && name !== replaced);
    if (groupBy === 'kernel') parameters.push(['kernel', group.name === '(no kernel)' ? '' : group.name]);
    else if (groupBy === 'kind') parameters.push(['kind', group.name]);
    else if (groupBy === 'operation') parameters.push(['operation_contains', group.name]);
    else if (groupBy === 'phase') parameters.push(['phases', group.dimensions.phase]);
    else if (groupBy === 'tile') parameters.push(['tiles', group.dimensions.physicalTile]);
    parameters.push(['sample_limit', String(DETAIL_SAMPLES)]);
    parameters.push(['histogram', 'true']);
    return parameters;
  }
  function inGroup(sample, group, groupBy) {
    if (groupBy === 'operation') return sample.operation === group.name;
    if (groupBy === 'phase') {
      return String(sample.phase) === group.dimensions.phase && String(sample.epoch) === group.dimensions.epoch;
    }
    return true;
  }
  function selectGroup(name) {
    selectedName = name;
    writeAddress();
    for (const row of document.querySelectorAll('#groups tbody tr')) {
      row.classList.toggle('selected', answer !== null && answer.groups[Number(row.dataset.index)] !== undefined &&
        answer.groups[Number(row.dataset.index)].name === name);
    }
    showDetail();
  }
  function showDetail() {
    const detail = document.getElementById('detail');
    const group = answer && answer.groups.find((g) => g.name === selectedName);
    if (!group || currentView() !== 'groups') {
      detail.hidden = true;
      return Promise.resolve();
    }
    const groupBy = document.getElementById('ask-group_by').value;
    const asked = ++generation;
    setStatus('loading', 'Asking for the samples of ' + displayName(group.name) + '…');
    return fetchJson('/api/query', groupFilter(group, groupBy)).then((body) => {
      if (asked !== generation) return;
      const samples = body.samples.filter((sample) => inGroup(sample, group, groupBy));
      // The server counts every duration of the group in power-of-two buckets.
      const counted = body.groups.find((g) => g.name === group.name);
      detail.hidden = false;
      document.getElementById('detail-title').textContent = displayName(group.name);
      document.getElementById('detail-note').textContent = 'Durations of all ' +
        formatInteger(group.sample_count) + ' samples in power-of-two buckets; p50 ' +
        formatInteger(group.p50_cycles) + ', p95 ' + formatInteger(group.p95_cycles) +
        ', maximum ' + formatInteger(group.maximum_cycles) + ' cycles; the longest listed below';
      drawBuckets(counted && counted.histogram ? counted.histogram : []);
      statusElement.dataset.histogram = painted(document.getElementById('histogram')) ? 'painted' : 'empty';
      showSamples(samples.slice(0, LISTED_SAMPLES));
      statusElement.dataset.detail = group.name;
      setStatus('ok', 'Ready');
    }).catch((error) => setStatus('error', 'Error: ' + error.message));
  }
  // Draws [[lower, count], ...] buckets (bucket k holds [2^(k-1), 2^k), the first 0) from the
  // lowest non-empty one to the highest, empty ones between them included.
  function drawBuckets(histogram) {
    const canvas = document.getElementById('histogram');
    const { context, width, height } = prepareCanvas(canvas, 180);
    if (histogram.length === 0) return;
    const bucketOf = (lower) => (lower === 0 ? 0 : Math.round(Math.log2(lower)) + 1);
    const first = bucketOf(histogram[0][0]);
    const last = bucketOf(histogram[histogram.length - 1][0]);
    const counts = new Array(last - first + 1).fill(0);
    for (const [lower, count] of histogram) counts[bucketOf(lower) - first] = count;
    const tallest = Math.max(...counts);
    const left = 48;
    const bottom = height - 22;
    const barWidth = (width - left - 8) / counts.length;
    context.fillStyle = '#0969da';
    counts.forEach((count, index) => {
      const barHeight = count === 0 ? 0 : Math.max(1, (bottom - 8) * count / tallest);
      context.fillRect(left + index * barWidth + 1, bottom - barHeight, Math.max(1, barWidth - 2), barHeight);
    });
    context.fillStyle = '#656d76';
    const lowText = formatInteger(histogram[0][0]) + ' cycles';
    context.fillText(fitText(context, lowText, width / 2), left, height - 10);
    const highText = 'below ' + formatInteger(2 ** last) + ' cycles';
    context.fillText(highText, width - 8 - context.measureText(highText).width, height - 10);
    context.fillText(formatInteger(tallest), 4, 12);
  }
  function painted(canvas) {
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
    return false;
  }
  function showSamples(samples, body = document.querySelector('#samples tbody')) {
    body.replaceChildren(...samples.map((sample) => {
      const row = element('tr');
      row.append(element('td', formatInteger(sample.duration)), element('td', String(sample.physical_tile)),
        element('td', formatInteger(sample.offset)), element('td', sample.phase + '/' + sample.epoch),
        element('td', sample.kind, 'text'), element('td', displayName(sample.kernel), 'text'),
        element('td', sample.operation, 'text'),
        element('td', sample.metadata.map((m) => m.name + '=' + m.value).join(', '), 'text'));
      return row;
    }));
    if (samples.length === 0) emptyTableNotice(body, 'No sample listed', 8);
  }

  // ---------------------------------------------------------------- the balance
  function showBalanceTotals(body) {
    const run = body.balance;
    const items = [
      ['Tiles', formatInteger(run.tiles)],
      ['Occurrences', formatInteger(run.occurrences)],
      ['Held', formatCycles(run.held_cycles)],
      ['Work cycles', formatInteger(run.work_cycles)],
      ['Idle cycles', formatInteger(run.idle_cycles)],
      ['Balance', formatNumber(100 * run.balance, 1) + '%'],
      ['Matching samples', formatInteger(body.matched_sample_count)],
    ];
    document.getElementById('balance-totals').replaceChildren(...items.map(([label, value]) => {
      const item = element('div');
      item.append(element('dt', label), element('dd', value));
      return item;
    }));
  }
  function isSelected(phase, epoch) {
    return selectedOccurrence !== null && selectedOccurrence.phase === phase &&
      selectedOccurrence.epoch === epoch;
  }
  function showBalanceLists(body) {
    const occurrences = document.querySelector('#balance-occurrences tbody');
    occurrences.replaceChildren(...body.occurrences.map((o) => {
      const row = element('tr');
      row.tabIndex = 0;
      row.dataset.occurrence = o.phase + '/' + o.epoch;
      row.append(element('td', String(o.phase)), element('td', String(o.epoch)),
        element('td', String(o.holder)), element('td', formatInteger(o.held_cycles)),
        element('td', formatNumber(o.mean_cycles, 1)), element('td', formatNumber(100 * o.balance, 1) + '%'),
        element('td', formatInteger(o.idle_cycles)), element('td', formatInteger(o.busy_tiles)));
      row.classList.toggle('selected', isSelected(o.phase, o.epoch));
      onActivate(row, () => selectOccurrence(o.phase, o.epoch));
      return row;
    }));
    if (body.occurrences.length === 0) emptyTableNotice(occurrences, 'No sample matches the query', 8);
    const holders = document.querySelector('#balance-holders tbody');
    holders.replaceChildren(...body.holders.map((h) => {
      const row = element('tr');
      row.append(element('td', String(h.physical_tile)), element('td', formatInteger(h.held_count)),
        element('td', formatInteger(h.held_cycles)));
      return row;
    }));
    if (body.holders.length === 0) emptyTableNotice(holders, 'No tile held an occurrence', 3);
    const groups = document.querySelector('#balance-groups tbody');
    groups.replaceChildren(...body.groups.map((g) => {
      const row = element('tr');
      const name = element('td', displayName(g.name), 'text');
      name.title = dimensionsText(g.dimensions);
      row.append(name, element('td', formatInteger(g.critical_cycles)),
        element('td', formatInteger(g.critical_samples)), element('td', formatNumber(100 * g.share, 1) + '%'));
      return row;
    }));
    if (body.groups.length === 0) emptyTableNotice(groups, 'No sample on the holders\' path', 4);
  }
  // A share of 0 to 1 as a colour from the paper's shade to a deep blue.
  function shade(share) {
    const low = [246, 248, 250];
    const high = [9, 48, 105];
    const mix = (k) => Math.round(low[k] + (high[k] - low[k]) * Math.min(1, Math.max(0, share)));
    return 'rgb(' + mix(0) + ',' + mix(1) + ',' + mix(2) + ')';
  }
  // The occurrence bin under a click on the map or the bars.
  function binAtEvent(event) {
    const bins = matrix ? matrix.occurrence_bins.length : 0;
    if (bins === 0) return null;
    const rect = event.currentTarget.getBoundingClientRect();
    const place = Math.floor((event.clientX - rect.left) / rect.width * bins);
    return matrix.occurrence_bins[Math.min(bins - 1, Math.max(0, place))];
  }
  // Each cell's busy cycles over its capacity: its occurrences' held cycles times its tiles.
  function drawMap() {
    const canvas = document.getElementById('balance-map');
    const { context, width, height } = prepareCanvas(canvas, MAP_HEIGHT);
    const across = matrix.occurrence_bins.length;
    const down = matrix.tile_bins.length;
    if (across === 0 || down === 0) return;
    const x = (column) => Math.round(column * width / across);
    const y = (row) => Math.round(row * height / down);
    for (let row = 0; row < down; ++row) {
      const tiles = matrix.tile_bins[row].tiles;
      for (let column = 0; column < across; ++column) {
        const capacity = matrix.occurrence_bins[column].held_cycles * tiles;
        context.fillStyle = shade(capacity > 0 ? matrix.busy_cycles[row][column] / capacity : 0);
        context.fillRect(x(column), y(row), Math.max(1, x(column + 1) - x(column)), Math.max(1, y(row + 1) - y(row)));
      }
    }
    const chosen = matrix.occurrence_bins.findIndex((bin) => isSelected(bin.widest_phase, bin.widest_epoch));
    if (chosen >= 0) {
      context.strokeStyle = '#cf222e';
      context.lineWidth = 2;
      context.strokeRect(x(chosen) + 1, 1, Math.max(2, x(chosen + 1) - x(chosen) - 2), height - 2);
    }
  }
  // A bar per occurrence bin: its held cycles, and over it the mean tile's busy cycles.
  function drawBalanceBars() {
    const canvas = document.getElementById('balance-bars');
    const { context, width, height } = prepareCanvas(canvas, BARS_HEIGHT);
    const bins = matrix.occurrence_bins;
    if (bins.length === 0 || matrix.tiles === 0) return;
    const tallest = Math.max(...bins.map((bin) => bin.held_cycles));
    const top = 16;
    const scale = tallest > 0 ? (height - top) / tallest : 0;
    bins.forEach((bin, column) => {
      const left = Math.round(column * width / bins.length);
      const barWidth = Math.max(1, Math.round((column + 1) * width / bins.length) - left);
      const held = bin.held_cycles * scale;
      const mean = bin.work_cycles / matrix.tiles * scale;
      context.fillStyle = '#f0b37e';
      context.fillRect(left, height - held, barWidth, held);
      context.fillStyle = '#0969da';
      context.fillRect(left, height - mean, barWidth, mean);
    });
    context.fillStyle = '#656d76';
    context.fillText(fitText(context, 'held (orange) against the mean tile (blue); tallest ' +
      formatInteger(tallest) + ' cycles', width), 2, 8);
  }
  function drawBalance() {
    drawMap();
    drawBalanceBars();
    statusElement.dataset.balanceMap = painted(document.getElementById('balance-map')) ? 'painted' : 'empty';
    const binned = matrix.occurrence_bins.length < matrix.occurrences || matrix.tile_bins.length < matrix.tiles;
    document.getElementById('balance-note').textContent = formatInteger(matrix.tiles) + ' tiles by ' +
      formatInteger(matrix.occurrences) + ' occurrences in phase order' + (binned
      ? ', summed into ' + matrix.tile_bins.length + ' × ' + matrix.occurrence_bins.length +
        ' bins; a click opens the bin\'s most idle occurrence' : '');
  }
  function askBalance(asked) {
    const parameters = balanceQuestion();
    const map = document.getElementById('balance-map');
    const across = Math.max(1, Math.floor(map.clientWidth || map.parentElement.clientWidth || 600));
    const binned = parameters.concat([['tile_bins', String(MAP_HEIGHT)], ['occurrence_bins', String(across)]]);
    return Promise.all([fetchJson('/api/balance', parameters), fetchJson('/api/balance/matrix', binned)])
      .then(([body, bins]) => {
        if (asked !== generation) return null;
        balanceAnswer = body;
        matrix = bins;
        showBalanceTotals(body);
        showBalanceLists(body);
        drawBalance();
        statusElement.dataset.rows = String(body.occurrences.length);
        setStatus('ok', 'Ready');
        return showOccurrence();
      });
  }
  function selectOccurrence(phase, epoch) {
    selectedOccurrence = { phase, epoch };
    writeAddress();
    for (const row of document.querySelectorAll('#balance-occurrences tbody tr')) {
      row.classList.toggle('selected', row.dataset.occurrence === phase + '/' + epoch);
    }
    if (matrix) drawMap();
    return showOccurrence();
  }
  function showOccurrence() {
    const detail = document.getElementById('occurrence-detail');
    if (selectedOccurrence === null || currentView() !== 'balance') {
      detail.hidden = true;
      return Promise.resolve();
    }
    const { phase, epoch } = selectedOccurrence;
    const asked = ++generation;
    setStatus('loading', 'Asking for phase ' + phase + ', epoch ' + epoch + '…');
    const parameters = balanceQuestion().concat([['phase', String(phase)], ['epoch', String(epoch)],
      ['sample_limit', String(LISTED_SAMPLES)]]);
    return fetchJson('/api/balance/occurrence', parameters).then((body) => {
      if (asked !== generation) return;
      detail.hidden = false;
      document.getElementById('occurrence-title').textContent = 'Phase ' + phase + ', epoch ' + epoch +
        ': held by tile ' + body.holder + ' for ' + formatInteger(body.held_cycles) + ' cycles';
      const ran = body.tiles.filter((tile) => tile.ran).length;
      document.getElementById('occurrence-note').textContent = 'Mean tile ' +
        formatNumber(body.mean_cycles, 1) + ' cycles, balance ' + formatNumber(100 * body.balance, 1) +
        '%, ' + formatInteger(body.idle_cycles) + ' idle cycles; ' + formatInteger(ran) + ' of ' +
        formatInteger(body.tiles.length) + ' tiles ran' + (body.tiles.length > LISTED_TILES
        ? '; the ' + LISTED_TILES + ' busiest listed' : '');
      const tiles = document.querySelector('#occurrence-tiles tbody');
      tiles.replaceChildren(...body.tiles.slice(0, LISTED_TILES).map((tile) => {
        const row = element('tr');
        if (tile.physical_tile === body.holder) row.classList.add('selected');
        row.append(element('td', String(tile.physical_tile)), element('td', formatInteger(tile.busy_cycles)),
          element('td', body.held_cycles > 0 ? formatNumber(100 * tile.busy_cycles / body.held_cycles, 1) + '%' : ''));
        return row;
      }));
      showSamples(body.samples, document.querySelector('#occurrence-samples tbody'));
      statusElement.dataset.holder = String(body.holder);
      statusElement.dataset.holderListed = body.samples.length > 0 &&
        body.samples.every((sample) => sample.physical_tile === body.holder) ? 'yes' : 'no';
      statusElement.dataset.occurrence = phase + '/' + epoch;
      setStatus('ok', 'Ready');
    }).catch((error) => {
      if (asked !== generation) return;
      detail.hidden = true;
      setStatus('error', 'Error: ' + error.message);
    });
  }
  window.addEventListener('resize', () => {
    if (matrix !== null && currentView() === 'balance') drawBalance();
  });
  for (const id of ['balance-map', 'balance-bars']) {
    document.getElementById(id).addEventListener('click', (event) => {
      const bin = binAtEvent(event);
      if (bin) selectOccurrence(bin.widest_phase, bin.widest_epoch);
    });
  }

  // ---------------------------------------------------------------- asking
  function ask() {
    fillSortWords();
    showView();
    writeAddress();
    const asked = ++generation;
    if (currentView() === 'balance') {
      setStatus('loading', 'Asking…');
      return askBalance(asked).catch((error) => {
        if (asked === generation) setStatus('error', 'Error: ' + error.message);
      });
    }
    const comparing = currentView() === 'comparison';
    setStatus('loading', 'Asking…');
    const parameters = question();
    return fetchJson(comparing ? '/api/diff' : '/api/query', parameters).then((body) => {
      if (asked !== generation) return null;
      answer = comparing ? null : body;
      showTotals(comparing ? Object.assign({ groups: body.groups }, body.new) : body);
      if (comparing) showComparison(body);
      else showGroups(body);
      statusElement.dataset.rows = String(body.groups.length);
      statusElement.dataset.groupBy = document.getElementById('ask-group_by').value;
      setStatus('ok', 'Ready');
      return showDetail();
    }).catch((error) => {
      if (asked === generation) setStatus('error', 'Error: ' + error.message);
    });
  }

  // A browser test opens the page with #check: it chooses "group by phase",
  // clicks the first group, then opens the Balance view and clicks the heat
  // map's second occurrence, and notes what it saw in the status's data.
  function check() {
    const problems = [];
    const before = document.querySelector('#groups tbody td').textContent;
    document.getElementById('ask-group_by').value = 'phase';
    return ask().then(() => {
      const first = document.querySelector('#groups tbody tr');
      if (!first || first.firstChild.textContent === before) problems.push('group by phase kept the table');
      if (!first.firstChild.textContent.startsWith('phase ')) problems.push('the rows are not phases');
      first.click();
      return new Promise((resolve) => {
        const wait = () => (statusElement.dataset.detail ? resolve() : setTimeout(wait, 20));
        wait();
      });
    }).then(() => {
      if (!window.location.search.includes('group_by=phase')) problems.push('the address lacks the question');
      if (document.getElementById('detail').hidden) problems.push('the group shows no detail');
      if (statusElement.dataset.histogram !== 'painted') problems.push('the histogram is empty');
      statusElement.dataset.groupRows = statusElement.dataset.rows;
      document.getElementById('view').value = 'balance';
      return ask();
    }).then(() => {
      if (!window.location.search.includes('view=balance')) problems.push('the address lacks the view');
      if (!document.getElementById('groups-view').hidden) problems.push('the balance view shows the groups');
      if (statusElement.dataset.balanceMap !== 'painted') problems.push('the heat map is empty');
      const bins = matrix ? matrix.occurrence_bins : [];
      if (bins.length < 2) {
        problems.push('the heat map has fewer than two occurrences');
        return null;
      }
      const map = document.getElementById('balance-map');
      const rect = map.getBoundingClientRect();
      delete statusElement.dataset.occurrence;
      map.dispatchEvent(new MouseEvent('click', {
        clientX: rect.left + rect.width * 1.5 / bins.length, clientY: rect.top + rect.height / 2, bubbles: true,
      }));
      return new Promise((resolve) => {
        const wait = () => (statusElement.dataset.occurrence ? resolve(bins[1]) : setTimeout(wait, 20));
        wait();
      });
    }).then((bin) => {
      if (bin) {
        if (statusElement.dataset.occurrence !== bin.widest_phase + '/' + bin.widest_epoch) {
          problems.push('the click opened another occurrence');
        }
        if (statusElement.dataset.holder !== String(bin.widest_holder)) problems.push('the holder differs');
        if (statusElement.dataset.holderListed !== 'yes') problems.push('the holder\'s samples are not listed');
        if (!window.location.search.includes('occurrence=')) problems.push('the address lacks the occurrence');
      }
      statusElement.dataset.check = problems.length === 0 ? 'passed' : 'failed: ' + problems.join(', ');
    });
  }

  setStatus('loading', 'Loading the profile…');
  fetchJson('/api/profile', []).then((body) => {
    profile = body;
    fillChoosers();
    const view = address.get('view');
    if (view === 'balance' || (view === 'comparison' && profile.base_name !== null)) {
      document.getElementById('view').value = view;
    }
    fillSortWords();
    readAddress();
    document.getElementById('question').addEventListener('change', () => {
      selectedName = null;
      selectedOccurrence = null;
      ask();
    });
    document.getElementById('question').addEventListener('submit', (event) => event.preventDefault());
    return ask();
  }).then(() => {
    if (checking) return check();
    return null;
  }).catch((error) => setStatus('error', 'Error: ' + error.message));
})();
