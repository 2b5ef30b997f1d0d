// The page of `quarn-profile serve`: choosers that make a question, the
// server's answer as a group table, and a group's duration histogram and
// longest samples on a click. Every answer is fetched from the server's API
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
  let profile = null;
  let answer = null;
  let selectedName = null;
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
  }
  // Writes the question, the selected group and the token into the address.
  function writeAddress() {
    const parameters = [['token', token]].concat(question());
    if (document.getElementById('view').value === 'comparison') parameters.push(['view', 'comparison']);
    if (selectedName !== null) parameters.push(['group', selectedName]);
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
    fillSelect(document.getElementById('ask-sort_by'), profile.sort_by_words);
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
    document.getElementById('view-switch').hidden = profile.base_name === null;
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
    if (!group || document.getElementById('view').value === 'comparison') {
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
  function showSamples(samples) {
    const body = document.querySelector('#samples tbody');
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

  // ---------------------------------------------------------------- asking
  function ask() {
    writeAddress();
    const asked = ++generation;
    const comparing = document.getElementById('view').value === 'comparison';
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
  // clicks the first group and notes what it saw in the status's data.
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
      statusElement.dataset.check = problems.length === 0 ? 'passed' : 'failed: ' + problems.join(', ');
    });
  }

  setStatus('loading', 'Loading the profile…');
  fetchJson('/api/profile', []).then((body) => {
    profile = body;
    fillChoosers();
    readAddress();
    if (address.get('view') === 'comparison' && profile.base_name !== null) {
      document.getElementById('view').value = 'comparison';
    }
    document.getElementById('question').addEventListener('change', () => {
      selectedName = null;
      ask();
    });
    document.getElementById('question').addEventListener('submit', (event) => event.preventDefault());
    return ask();
  }).then(() => {
    if (checking) return check();
    return null;
  }).catch((error) => setStatus('error', 'Error: ' + error.message));
})();
