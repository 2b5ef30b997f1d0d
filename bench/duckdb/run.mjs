// The default query (grouped by kernel) and the grouping by phase, in SQL, run
// by DuckDB on two threads over a profile exported by quarn-bench-duckdb-export;
// checks that its rows equal quarn-profile's, field by field, and prints the
// ratio of the two times.
//
//   node bench/duckdb/run.mjs DIRECTORY [SUMMARY.json]
//
// The figures follow the query rules exactly: durations and offsets modulo
// 2^32 (a tile's offsets count from its first listed sample), p50 and p95 the
// lower nearest rank (the value at index (n - 1) * p / 100 of the sorted
// durations), phase cycles the longest duration per (phase, epoch) summed,
// milliseconds as cycles * 1000 / clock rate in doubles, rows by phase cycles
// (larger first), then name byte by byte.
import { readFileSync, writeFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { DuckDBInstance } from '@duckdb/node-api';

const directory = process.argv[2];
const summaryPath = process.argv[3];  // optional: the timings as JSON, for bench/targets.py
if (!directory) {
  console.error('usage: node bench/duckdb/run.mjs DIRECTORY [SUMMARY.json]');
  process.exit(2);
}
const engine = JSON.parse(readFileSync(`${directory}/engine.json`, 'utf8'));
const clock = engine.clock_hz;

// The figures of every group of `placed`, whose rows carry the group's name.
// The percentiles are the lower nearest rank, read in one of three ways:
// 'window' numbers each group's durations in order (row_number) and picks the
// rank; 'list_sort' collects each group's durations into a sorted list and
// indexes it (exact, and the faster of the two exact forms); 'quantile_disc'
// is DuckDB's own discrete quantile, which is not the same rule (it picks
// another element when the floating-point product (n - 1) * 0.95 rounds
// below a whole number): timed and its rows checked, but no baseline.
const figures = (placed, ranks) => `
WITH base AS (SELECT tile_index, start_cycle AS base FROM samples WHERE position = 0),
placed AS (${placed}),
${ranks === 'window' ? `ranked AS (
  SELECT *, row_number() OVER (PARTITION BY name ORDER BY duration) - 1 AS rank,
         count(*) OVER (PARTITION BY name) AS n
  FROM placed),` : ''}
phases AS (
  SELECT name, count(*) AS phase_count, sum(longest) AS phase_cycles
  FROM (SELECT name, phase, epoch, max(duration) AS longest FROM placed GROUP BY name, phase, epoch)
  GROUP BY name),
totals AS (
  SELECT name, count(*) AS sample_count, count(DISTINCT physical_tile) AS tile_count,
         sum(duration) AS work_cycles, max(duration) AS maximum_cycles,
         min(start_offset) AS first_offset, max(start_offset + duration) AS last_offset,
         ${{
           window: `max(duration) FILTER (WHERE rank = (n - 1) * 50 // 100) AS p50_cycles,
         max(duration) FILTER (WHERE rank = (n - 1) * 95 // 100) AS p95_cycles
  FROM ranked GROUP BY name)`,
           list_sort: `list_sort(list(duration)) AS sorted
  FROM placed GROUP BY name)`,
           quantile_disc: `quantile_disc(duration, 0.5) AS p50_cycles, quantile_disc(duration, 0.95) AS p95_cycles
  FROM placed GROUP BY name)`,
         }[ranks]}
SELECT name, sample_count, tile_count, phase_count, phase_cycles,
       CASE WHEN ${clock} = 0 THEN 0.0 ELSE phase_cycles::DOUBLE * 1000.0 / ${clock}::DOUBLE END AS phase_ms,
       work_cycles,
       CASE WHEN phase_cycles = 0 THEN 0.0 ELSE work_cycles::DOUBLE / phase_cycles::DOUBLE END AS average_active_tiles,
       work_cycles::DOUBLE / sample_count::DOUBLE AS mean_cycles,
       ${ranks === 'list_sort'
         ? `sorted[(sample_count - 1) * 50 // 100 + 1] AS p50_cycles,
       sorted[(sample_count - 1) * 95 // 100 + 1] AS p95_cycles`
         : 'p50_cycles, p95_cycles'}, maximum_cycles, first_offset, last_offset
FROM totals JOIN phases USING (name)
ORDER BY phase_cycles DESC, name`;

const placedColumns = `s.physical_tile, s.phase, s.epoch,
    (s.end_cycle - s.start_cycle + 4294967296) % 4294967296 AS duration,
    (s.start_cycle - b.base + 4294967296) % 4294967296 AS start_offset`;

const kernelName = `SELECT CASE WHEN s.kernel = '' THEN '(no kernel)' ELSE s.kernel END AS name,
    ${placedColumns} FROM samples s JOIN base b USING (tile_index)`;
const phaseName = `SELECT 'phase ' || s.phase || '/' || s.epoch AS name,
    ${placedColumns} FROM samples s JOIN base b USING (tile_index)`;
const forms = ['list_sort', 'window', 'quantile_disc'];
const exact = new Set(['list_sort', 'window']);
const questions = [];
for (const [question, placed] of [['default', kernelName], ['phase', phaseName]]) {
  for (const ranks of forms) questions.push([question, ranks, figures(placed, ranks)]);
}

const doubles = new Set(['phase_ms', 'average_active_tiles', 'mean_cycles']);

// Returns the first field in which DuckDB's rows differ from the engine's, or ''.
function firstDifference(expected, actual) {
  if (expected.length !== actual.length) return `row count: ${expected.length} != ${actual.length}`;
  for (let index = 0; index < expected.length; ++index) {
    for (const [field, value] of Object.entries(expected[index])) {
      const got = actual[index][field];
      const same = doubles.has(field) ? Object.is(Number(value), got) : String(got) === String(value);
      if (!same) return `rows[${index}].${field}: ${value} != ${got}`;
    }
  }
  return '';
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const connection = await instance.connect();
let start = performance.now();
await connection.run(`CREATE TABLE samples AS SELECT tile_index, position, physical_tile, start_cycle,
  end_cycle, phase, epoch, kind, coalesce(operation, '') AS operation, coalesce(kernel, '') AS kernel
  FROM read_csv('${directory}/samples.csv', header = true, quote = '"', escape = '"', columns = {
    'tile_index': 'INTEGER', 'position': 'INTEGER', 'physical_tile': 'BIGINT',
    'start_cycle': 'BIGINT', 'end_cycle': 'BIGINT', 'phase': 'BIGINT', 'epoch': 'BIGINT',
    'kind': 'VARCHAR', 'operation': 'VARCHAR', 'kernel': 'VARCHAR'})`);
const loadSeconds = (performance.now() - start) / 1000;
console.log(`samples: ${engine.sample_count}; CSV loaded into DuckDB in ${loadSeconds.toFixed(1)} s (not counted)`);

// Exact forms whose rows differ fail the run; quantile_disc's difference is
// reported, as the reason it is no baseline.
let failed = false;
const summary = { sample_count: engine.sample_count, questions: [] };
for (const [question, ranks, sql] of questions) {
  const seconds = [];
  let rows = [];
  for (let run = 0; run < 5; ++run) {
    start = performance.now();
    const reader = await connection.runAndReadAll(sql);
    rows = reader.getRowObjectsJS();
    seconds.push((performance.now() - start) / 1000);
  }
  const difference = firstDifference(engine[question].rows, rows);
  const duck = median(seconds);
  const ours = engine[question].seconds;
  const columns = engine[question].columns_seconds;
  const perSample = (seconds) => (seconds * 1e9 / engine.sample_count).toFixed(1);
  console.log(`${question} (percentiles by ${ranks}${exact.has(ranks) ? '' : ', not the same rule'}): ` +
              `${rows.length} rows, ${difference === '' ? 'equal' : `DIFFERENT (${difference})`}; ` +
              `DuckDB on 2 threads ${perSample(duck)} ns/sample; ` +
              `quarn-profile on 1 thread, records ${perSample(ours)} ns/sample: ${(duck / ours).toFixed(1)}x faster, ` +
              `columns ${perSample(columns)} ns/sample: ${(duck / columns).toFixed(1)}x faster`);
  summary.questions.push({ question, ranks, exact: exact.has(ranks), equal: difference === '',
                           duckdb_seconds: duck, records_seconds: ours, columns_seconds: columns });
  failed ||= exact.has(ranks) && difference !== '';
}
if (summaryPath) writeFileSync(summaryPath, JSON.stringify(summary, null, 1));
process.exit(failed ? 1 : 0);
