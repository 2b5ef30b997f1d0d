'use strict';
// What the report and the comparison pages share: the status line, reading the
// embedded data, number formats, building elements, sortable tables, canvases
// and the hooks a browser test of a page reads. Each page's own script follows
// this one in the same script element and takes what it needs from quarnPage.
const quarnPage = (function () {
  const statusElement = document.getElementById('status');
  function setStatus(state, text) {
    statusElement.dataset.status = state;
    statusElement.textContent = text;
  }

  // Reports any uncaught error in the status line, then returns the figures
  // embedded in the element `id`, or null when they do not parse.
  function readData(id) {
    window.addEventListener('error', (event) => setStatus('error', 'Error: ' + event.message));
    try {
      return JSON.parse(document.getElementById(id).textContent);
    } catch (error) {
      setStatus('error', 'Error: the embedded data does not parse: ' + error.message);
      return null;
    }
  }

  function formatInteger(value) {
    return String(Math.round(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  }
  function formatNumber(value, digits) {
    if (!Number.isFinite(value)) return '';
    const text = Math.abs(value).toFixed(digits);
    const point = text.indexOf('.');
    const whole = point < 0 ? text : text.slice(0, point);
    return (value < 0 ? '-' : '') + formatInteger(Number(whole)) + (point < 0 ? '' : text.slice(point));
  }
  function capitalise(text) {
    return text.charAt(0).toUpperCase() + text.slice(1);
  }
  function displayName(name) {
    return name === '' ? '(empty)' : name;
  }
  // The dimensions of a group, one `name = value` a line, for a cell's title.
  function dimensionsText(dimensions) {
    return Object.entries(dimensions).map(([k, v]) => k + ' = ' + v).join('\n');
  }

  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined) node.textContent = text;
    if (className) node.className = className;
    return node;
  }
  // Runs `action` when the node is clicked, or focused and given Enter or Space.
  function onActivate(node, action) {
    node.addEventListener('click', action);
    node.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); action(); }
    });
  }

  // A header cell that sorts its table by the column `key` when activated.
  function sortableHeader(cell, key, sort) {
    cell.tabIndex = 0;
    cell.scope = 'col';
    cell.dataset.key = key;
    onActivate(cell, sort);
    return cell;
  }
  // The direction of a sort by `column`: the reverse of the current one for
  // the column sorted already, else ascending for text and descending for numbers.
  function nextAscending(sortState, column) {
    return sortState.key === column.key ? !sortState.ascending : !!column.text;
  }
  // Marks the header of the column `key` with the direction of the sort, and no other.
  function markSorted(headers, key, ascending) {
    for (const header of headers) {
      if (header.dataset.key === key) header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      else header.removeAttribute('aria-sort');
    }
  }
  // Puts the rows into the table body in `order`; a table without rows keeps its notice.
  function placeRows(body, order, rowElements) {
    if (rowElements.length === 0) return;
    body.replaceChildren(...order.map((index) => rowElements[index]));
  }
  // Fills the table body with one row saying why it holds no rows.
  // The rows of a table body that stand for groups: not the notice of an empty table.
  function groupRows(body) {
    return Array.from(body.querySelectorAll('tr[data-index]'));
  }

  function emptyTableNotice(body, text, columnCount) {
    const row = element('tr');
    const cell = element('td', text);
    cell.colSpan = columnCount;
    row.append(cell);
    body.append(row);
  }

  // Sizes a canvas to its box in device pixels and returns a context drawing in CSS pixels.
  function prepareCanvas(canvas, cssHeight) {
    const ratio = window.devicePixelRatio || 1;
    const cssWidth = Math.max(200, canvas.clientWidth || canvas.parentElement.clientWidth || 600);
    canvas.style.height = cssHeight + 'px';
    canvas.width = Math.round(cssWidth * ratio);
    canvas.height = Math.round(cssHeight * ratio);
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.clearRect(0, 0, cssWidth, cssHeight);
    context.font = '12px system-ui, "DejaVu Sans", sans-serif';
    context.textBaseline = 'middle';
    return { context, width: cssWidth, height: cssHeight, ratio };
  }
  // Shortens the text with an ellipsis until it fits the width.
  function fitText(context, text, width) {
    if (context.measureText(text).width <= width) return text;
    let low = 0;
    let high = text.length;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (context.measureText(text.slice(0, middle) + '…').width <= width) low = middle;
      else high = middle - 1;
    }
    return text.slice(0, low) + '…';
  }
  // Calls `draw` again once the window has stopped changing size for a moment.
  function redrawOnResize(draw) {
    let resizeTimer = 0;
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(draw, 100);
    });
  }

  // Lists the canvases that hold at least one painted pixel, so that a test
  // of the page can tell a drawn chart from an empty one.
  function paintedCharts(ids) {
    return ids.filter((id) => {
      const canvas = document.getElementById(id);
      const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) return true;
      return false;
    }).join(' ');
  }
  // Unless an error came first, notes `figures` and the painted charts among
  // `chartIds` in the status's data attributes and reports the page ready.
  function ready(figures, chartIds, text) {
    if (statusElement.dataset.status === 'error') return;
    Object.assign(statusElement.dataset, figures);
    statusElement.dataset.charts = paintedCharts(chartIds);
    setStatus('ok', text);
  }
  // When the address ends in #check and the page is ready, runs `exercise`,
  // which works the page's own controls and returns the problems it saw, and
  // writes the outcome into the status, where a browser test reads it.
  function checkControls(exercise) {
    if (window.location.hash !== '#check' || statusElement.dataset.status !== 'ok') return;
    const problems = exercise();
    statusElement.dataset.check = problems.length === 0 ? 'passed' : 'failed: ' + problems.join(', ');
  }

  return {
    readData, formatInteger, formatNumber, capitalise, displayName, dimensionsText, element,
    onActivate, sortableHeader, nextAscending, markSorted, placeRows, groupRows, emptyTableNotice,
    prepareCanvas, fitText, redrawOnResize, ready, checkControls,
  };
})();
