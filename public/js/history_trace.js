// The arithmetic of a recorded trace, apart from the page so it can be checked under node: where
// the recording has gaps (the server records only while something keeps positioning running, and
// a tag out of reach leaves no rows), which row a replay time shows, and the times as text.

// Rows further apart than this are never joined, however sparse the recording is.
export const MIN_GAP_MS = 5000;
// Rows further apart than this many typical row spacings are a gap in the recording.
const GAP_SPACINGS = 5;

// Milliseconds since the epoch from a datetime-local value (local time); NaN when empty.
export function localInputToMs(value) {
  return value ? new Date(value).getTime() : NaN;
}

const pad = (n) => String(n).padStart(2, '0');

export function msToLocalInput(ms) {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// HH:MM:SS in local time, whatever the browser's locale would make of it.
export function clockText(ms) {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The index of the last row at or before `time` in rows ordered by time (-1 before the first).
export function rowAt(rows, time) {
  let low = 0;
  let high = rows.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (rows[mid].time <= time) {
      found = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

// The time between two rows beyond which the trace is broken: a few times the median spacing of
// the rows, never less than MIN_GAP_MS.
export function gapThreshold(rows) {
  const steps = [];
  for (let i = 1; i < rows.length; i += 1) steps.push(rows[i].time - rows[i - 1].time);
  if (steps.length === 0) return MIN_GAP_MS;
  steps.sort((a, b) => a - b);
  return Math.max(MIN_GAP_MS, GAP_SPACINGS * steps[steps.length >> 1]);
}

// The trace as runs of row indices [first, last] that may be drawn as one line: broken where the
// recording has a gap and where the tag changes floor.
export function traceSpans(rows, gapMs = gapThreshold(rows)) {
  const spans = [];
  let first = 0;
  for (let i = 1; i <= rows.length; i += 1) {
    const broken = i === rows.length || rows[i].time - rows[i - 1].time > gapMs || (rows[i].floor ?? 0) !== (rows[i - 1].floor ?? 0);
    if (broken) {
      spans.push([first, i - 1]);
      first = i;
    }
  }
  return rows.length === 0 ? [] : spans;
}

// Where a replay at `time` stands: the row shown (-1 before the first) and whether the time lies
// in a gap of the recording (after the row's span ended and before the next one starts).
export function replayPoint(rows, spans, time) {
  const index = rowAt(rows, time);
  if (index < 0) return { index, inGap: false, next: rows.length ? rows[0].time : null };
  const span = spans.find(([first, last]) => index >= first && index <= last);
  const endOfSpan = span && index === span[1];
  const nextRow = rows[index + 1];
  const inGap = Boolean(endOfSpan && nextRow && time > rows[index].time);
  return { index, inGap, next: inGap ? nextRow.time : null };
}

// The fraction (0 to 1) of the way from `from` to `to` at which `time` lies, for a timeline.
export function timelineFraction(time, from, to) {
  if (!(to > from)) return 0;
  return Math.min(1, Math.max(0, (time - from) / (to - from)));
}
