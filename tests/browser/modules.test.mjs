// The page's pure modules under node: form checks, the tag tracker's update rate and liveness,
// the map frame, zoom and scale bar, the scale tool's arithmetic, the anchor file, and the
// coverage facts (floors of anchors and tags, unlocated tags) and the cluster badge. They run
// without a browser, so a fault shows here before the browser tests.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { anchorFileContent, FILE_FORMAT, readAnchorFile } from '../../public/js/anchor_file.js';
import { anchorFloor, LEAN_FORGET_MS, LeanFacts, tagFloor, unlocatedTags } from '../../public/js/coverage.js';
import { makeFrame, niceScaleLength, zoomFrame } from '../../public/js/geometry.js';
import { clusterBadge } from '../../public/js/cluster_badge.js';
import { truthOf, truthOfWalk } from '../../public/js/calibration_panel.js';
import { clockText, gapThreshold, MIN_GAP_MS, replayPoint, traceSpans } from '../../public/js/history_trace.js';
import { sizeFromScale, sizeIsPixelCount } from '../../public/js/scale_tool.js';
import { liveness, TagTracker } from '../../public/js/tags.js';
import { formatLength, validateAnchorForm, validatePlanSize, validatePort } from '../../public/js/validation.js';
import { candidatesAround, LabelPlacer, MAX_LABELS, shortLabel } from '../../public/js/map_labels.js';
import { findTextBoxes } from '../../public/js/plan_text.js';
import { displayNames } from '../../public/js/display_names.js';

const PLAN = { sizeX: 6, sizeY: 4 };
const GOOD = { x: '1.5', y: '4', z: '2.5', azimuthAngle: '-180', tiltAngle: '90', angleMin: '-90', angleMax: '90' };

describe('anchor form checks', () => {
  const cases = [
    { name: 'a good form', change: {}, bad: [] },
    { name: 'x beyond the plan width', change: { x: '6.01' }, bad: ['x'] },
    { name: 'negative y', change: { y: '-0.1' }, bad: ['y'] },
    { name: 'y at the plan height is inside', change: { y: '4' }, bad: [] },
    { name: 'empty and non-numeric fields', change: { z: '', tiltAngle: '1,5' }, bad: ['z', 'tiltAngle'] },
    { name: 'text after a number', change: { azimuthAngle: '45deg' }, bad: ['azimuthAngle'] },
    { name: 'azimuth outside [-180, 360]', change: { azimuthAngle: '-180.5' }, bad: ['azimuthAngle'] },
    { name: 'azimuth at 360 is inside', change: { azimuthAngle: '360' }, bad: [] },
    { name: 'tilt has its own range [-90, 90]', change: { tiltAngle: '95' }, bad: ['tiltAngle'] },
    { name: 'tilt of -180 is refused', change: { tiltAngle: '-180' }, bad: ['tiltAngle'] },
    { name: 'tilt at -90 is inside', change: { tiltAngle: '-90' }, bad: [] },
    { name: 'a height far below the floor', change: { z: '-50' }, bad: ['z'] },
    { name: 'a height above any hall', change: { z: '51' }, bad: ['z'] },
    { name: 'a limit that is no whole number', change: { angleMax: '45.5' }, bad: ['angleMax'] },
    { name: 'limits beyond ±90', change: { angleMin: '-91', angleMax: '91' }, bad: ['angleMin', 'angleMax'] },
    { name: 'min equal to max', change: { angleMin: '10', angleMax: '10' }, bad: ['angleMax'] },
    { name: 'min above max', change: { angleMin: '20', angleMax: '-20' }, bad: ['angleMax'] },
  ];
  for (const { name, change, bad } of cases) {
    test(name, () => {
      const { config, errors } = validateAnchorForm({ ...GOOD, ...change }, PLAN);
      assert.deepEqual(Object.keys(errors).sort(), [...bad].sort());
      if (bad.length === 0) {
        assert.deepEqual(config, { x: 1.5, y: 4, z: 2.5, azimuthAngle: -180, tiltAngle: 90, angleMin: -90, angleMax: 90, ...Object.fromEntries(Object.entries(change).map(([k, v]) => [k, Number(v)])) });
      }
    });
  }

  test('plan sizes and ports', () => {
    assert.deepEqual(validatePlanSize('12', '8').errors, []);
    assert.equal(validatePlanSize('0', '8').errors.length, 1);
    assert.equal(validatePlanSize('x', '-1').errors.length, 2);
    for (const [x, y, bad] of [['1e308', '6', ['x']], ['0.001', '0.001', ['x', 'y']], ['0.1', '100000', []], ['6', '100001', ['y']]]) {
      const { fieldErrors, errors } = validatePlanSize(x, y);
      assert.deepEqual(Object.keys(fieldErrors).sort(), bad, `${x} x ${y}`);
      for (const text of errors) assert.ok(text.length < 80, `a short message: ${text}`);
    }
    for (const [text, ok] of [['5000', true], ['65535', true], ['0', false], ['65536', false], ['50a', false], ['', false]]) {
      assert.equal(validatePort(text) === null, ok, `port '${text}'`);
    }
  });
});

describe('tag tracker', () => {
  // A record as "/ws/angles" sends it; `reportAt` is the time of the report that made it.
  const record = (reportAt, x = 1, y = 2, anchors = ['A1', 'A2']) => ({
    beaconId: 'T1',
    x,
    y,
    z: 0,
    anglesH: anchors.map((mac) => [mac, 10, 0]),
    debug_calculate_coordinates: { timestamp_cc_utc_ms: reportAt + 3, param_debug: { beacon_last_updated_ms: reportAt } },
  });

  test('counts new results, not the repeats the stream sends in between', () => {
    const tracker = new TagTracker();
    let changes = 0;
    tracker.addEventListener('change', () => (changes += 1));
    for (let i = 0; i < 10; i += 1) tracker.update([record(1000)], 1100 + i * 100);
    const tag = tracker.tags.get('T1');
    assert.equal(tag.arrivals.length, 1);
    assert.equal(changes, 1, 'repeats fire no change');
    tracker.update([record(2100, 1.5, 2)], 2200);
    tracker.update([record(2200, 2, 2)], 2300);
    assert.equal(tag.arrivals.length, 3);
    assert.equal(tracker.rate(tag, 2300), 1);
    assert.deepEqual(tag.trail.map((p) => p.x), [1, 1.5, 2]);
    assert.deepEqual(tag.anchors, ['A1', 'A2']);
    assert.equal(tag.anchorCount, 2);
  });

  test('liveness follows the report time inside the record, not the arrivals', () => {
    const tracker = new TagTracker();
    tracker.update([record(10000)], 10050);
    const tag = tracker.tags.get('T1');
    assert.equal(tracker.nextChange(10050), 12001, 'a redraw is due when the tag turns stale');
    // The stream keeps re-sending the same record while the anchors are silent.
    const cases = [[11000, 'live'], [12000, 'live'], [12001, 'stale'], [40000, 'stale'], [40001, 'lost']];
    for (const [now, state] of cases) {
      tracker.update([record(10000)], now);
      assert.equal(tracker.state(tag, now), state, `at ${now}`);
    }
    assert.equal(tracker.nextChange(40001), Infinity, 'a lost tag with no trail asks for no redraw');
    assert.equal(liveness(NaN), 'lost');
  });

  test('the lean stream\'s records count by their "time"', () => {
    const tracker = new TagTracker();
    const lean = (time) => ({ tag: 'L1', x: 1, y: 1, z: 0, time, anchors: 3 });
    tracker.update([lean(5000)], 5010);
    tracker.update([lean(5000)], 9000);
    const tag = tracker.tags.get('L1');
    assert.equal(tag.anchorCount, 3);
    assert.equal(tracker.state(tag, 9000), 'stale');
    tracker.update([lean(8900)], 9000);
    assert.equal(tracker.state(tag, 9000), 'live');
  });

  test('forgets old trail points', () => {
    const tracker = new TagTracker();
    tracker.update([record(1)], 0);
    tracker.update([record(2, 3, 3)], 10000);
    const tag = tracker.tags.get('T1');
    assert.deepEqual(tag.trail.map((p) => p.x), [3]);
  });

  test('ignores records without a usable position', () => {
    const tracker = new TagTracker();
    tracker.update([{ beaconId: 'T2', x: 'n/a', y: 0, z: 0 }, { x: 1, y: 1, z: 1 }, null], 0);
    assert.equal(tracker.tags.size, 0);
  });
});

describe('map frame', () => {
  test('keeps the plan to scale, centred, and maps points both ways', () => {
    const frame = makeFrame(6, 3, 700, 500, 50);
    assert.equal(frame.scale, 100);
    assert.deepEqual(frame.toScreen(0, 0), [50, 100]);
    assert.deepEqual(frame.toScreen(6, 3), [650, 400]);
    assert.deepEqual(frame.toPlan(350, 250), [3, 1.5]);
  });

  test('zooming keeps the plan point under the pointer', () => {
    const frame = makeFrame(6, 3, 700, 500, 50);
    const [px, py] = [420, 180];
    const before = frame.toPlan(px, py);
    for (const factor of [2, 0.5, 7.3]) {
      const zoomed = zoomFrame(frame, factor, px, py);
      const after = zoomed.toPlan(px, py);
      assert.ok(Math.abs(after[0] - before[0]) < 1e-9 && Math.abs(after[1] - before[1]) < 1e-9, `factor ${factor}`);
      assert.equal(zoomed.scale, frame.scale * factor);
    }
  });

  test('scale bar lengths are 1, 2 or 5 times a power of ten', () => {
    for (const [pixelsPerMetre, target, metres] of [[100, 100, 1], [90, 100, 1], [40, 100, 2], [25, 120, 2], [10, 100, 10], [0.9, 100, 100], [1000, 100, 0.1]]) {
      assert.equal(niceScaleLength(pixelsPerMetre, target), metres, `${pixelsPerMetre} px/m`);
    }
  });
});

describe('scale tool and plan size text', () => {
  const plan = { imageWidth: 600, imageHeight: 300, sizeX: 600, sizeY: 300, loaded: true };

  test('the size follows from two points and their distance, keeping the aspect ratio', () => {
    const cases = [
      { p1: [0, 0], p2: [100, 0], metres: 2, size: { x: 12, y: 6 } },
      { p1: [10, 10], p2: [10, 70], metres: 3, size: { x: 30, y: 15 } },
      { p1: [0, 0], p2: [30, 40], metres: 5, size: { x: 60, y: 30 } },
    ];
    for (const { p1, p2, metres, size } of cases) {
      const got = sizeFromScale(plan, p1, p2, metres);
      assert.ok(Math.abs(got.x - size.x) < 1e-9 && Math.abs(got.y - size.y) < 1e-9, JSON.stringify(got));
    }
    // Under a size already set the points are in metres of that size.
    const set = { ...plan, sizeX: 12, sizeY: 6 };
    assert.deepEqual(sizeFromScale(set, [0, 0], [2, 0], 4), { x: 24, y: 12 });
    assert.equal(sizeFromScale(plan, [5, 5], [5, 5], 3), null);
    assert.equal(sizeFromScale(plan, [0, 0], [1, 0], 0), null);
  });

  test('the prompt is due only while the size is the pixel count', () => {
    assert.equal(sizeIsPixelCount(plan), true);
    assert.equal(sizeIsPixelCount({ ...plan, sizeX: 6, sizeY: 3 }), false);
    assert.equal(sizeIsPixelCount({ ...plan, loaded: false }), false);
  });

  test('lengths read as a person writes them', () => {
    for (const [value, text] of [[6, '6'], [0.001, '0.001'], [0.12345, '0.123'], [12.34567, '12.346'], [600, '600']]) {
      assert.equal(formatLength(value), text);
    }
  });
});

describe('anchor configuration file', () => {
  const plan = { sizeX: 6, sizeY: 6 };
  const config = { x: 1, y: 2, z: 0.5, azimuthAngle: 45, tiltAngle: 0, angleMin: -90, angleMax: 90 };
  const list = [{ mac: 'AA', config }, { mac: 'BB', config: null }, { mac: 'CC', config: null }];

  test('an export reads back onto the same anchors', () => {
    const content = anchorFileContent(list, plan, new Date(0));
    assert.equal(content.format, FILE_FORMAT);
    assert.deepEqual(content.anchors, [{ mac: 'AA', config }]);
    const { apply, problems } = readAnchorFile(JSON.stringify(content), list, plan);
    assert.deepEqual(apply, [{ mac: 'AA', config }]);
    assert.deepEqual(problems, []);
  });

  test('unknown anchors, bad values and doubles are named and left out', () => {
    const text = JSON.stringify({
      format: FILE_FORMAT,
      version: 1,
      anchors: [
        { mac: 'ZZ', config },
        { mac: 'BB', config: { ...config, x: 9 } },
        { mac: 'CC', config: { ...config, tiltAngle: 95 } },
        { mac: 'AA', config: { ...config, x: 3 } },
        { mac: 'AA', config },
        { config },
      ],
    });
    const { apply, problems } = readAnchorFile(text, list, plan);
    assert.deepEqual(apply, [{ mac: 'AA', config: { ...config, x: 3 } }]);
    assert.equal(problems.length, 5);
    assert.match(problems.join('\n'), /ZZ is not in the server's list/);
    assert.match(problems.join('\n'), /BB left out: x/);
    assert.match(problems.join('\n'), /CC left out: Tilt/);
  });

  test('a file that is not ours is refused as a whole', () => {
    for (const text of ['not json', '[]', '{"anchors": []}', JSON.stringify({ format: FILE_FORMAT })]) {
      assert.throws(() => readAnchorFile(text, list, plan), /not JSON|not an exported anchor configuration/);
    }
  });
});

describe('coverage', () => {
  test('unlocated tags: heard now, without a live position, with the reason', () => {
    const status = [
      { tag: 'ONE', anchors: 1, state: 'live' },
      { tag: 'PLACED', anchors: 3, state: 'live' },
      { tag: 'THREE', anchors: 3, state: 'live' },
      { tag: 'GONE', anchors: 1, state: 'lost' },
      // A server that counts the anchors a position used: none for a tag without one.
      { tag: 'UNCOUNTED', anchors: 0, state: 'stale' },
      { tag: 'TWO', anchors: 2, state: 'stale' },
      { tag: 'COUNTED', anchors: 0, heard_by: 1, state: 'live' },
      { tag: 'UNHEARD', anchors: 0, heard_by: 0, state: 'live' },
      { anchors: 1, state: 'live' },
    ];
    const got = unlocatedTags(status, new Set(['PLACED']), 3);
    assert.deepEqual(
      got.map((u) => [u.tag, u.reason]),
      [
        ['ONE', 'heard by 1 anchor, fewer than min_anchors (3)'],
        ['THREE', 'heard by 3 anchors, but no position from them (are they placed?)'],
        ['UNCOUNTED', 'heard, but by fewer than min_anchors (3) placed anchors'],
        ['TWO', 'heard by 2 anchors, fewer than min_anchors (3)'],
        ['COUNTED', 'heard by 1 anchor, fewer than min_anchors (3)'],
      ],
    );
    assert.deepEqual(unlocatedTags(undefined, new Set()), []);
    assert.equal(unlocatedTags([{ tag: 'A', anchors: 1, state: 'live' }], new Set())[0].reason, 'heard by 1 anchor, fewer than min_anchors (2)');
  });

  test('floors of anchors and tags, from the lean stream first', () => {
    for (const [config, level] of [[null, 0], [{}, 0], [{ floor: 2 }, 2], [{ floor: '1' }, 1], [{ floor: 1.5 }, 0], [{ floor: '' }, 0]]) {
      assert.equal(anchorFloor({ config }), level, JSON.stringify(config));
    }
    const lean = new LeanFacts();
    lean.update([{ tag: 'A', floor: 1, anchor_ids: ['02:F1:A7:00:00:01'], time: 5 }, { floor: 1 }, { tag: 'B', time: 5 }], 1000);
    assert.equal(tagFloor({ id: 'A', record: { floor: 0 } }, lean), 1);
    assert.equal(tagFloor({ id: 'B', record: { floor: 2 } }, lean), 2, 'no floor in the lean entry: the record decides');
    assert.equal(tagFloor({ id: 'C', record: {} }, lean), 0);
    assert.deepEqual(lean.of('A').anchorIds, ['02:F1:A7:00:00:01']);
    assert.equal(lean.of('B').anchorIds, null, 'a lean stream without "anchor_ids" names none');
    lean.update([], 1000 + LEAN_FORGET_MS + 1);
    assert.equal(lean.of('A'), null, 'forgotten once old');
  });
});

describe('cluster badge', () => {
  const cases = [
    { name: 'no status', cluster: undefined, badge: null },
    { name: 'a server alone', cluster: { enabled: false, active: true, name: 'a' }, badge: null },
    { name: 'the active one', cluster: { enabled: true, active: true, name: 'east-1', last_error: null },
      badge: { state: 'active', text: 'Server east-1: active', title: '' } },
    { name: 'a standby that cannot reach the lock', cluster: { enabled: true, active: false, name: 'east-2', last_error: 'no database' },
      badge: { state: 'standby', text: 'Server east-2: standby', title: 'Lock: no database' } },
    { name: 'an answer without "active" is no active server', cluster: { enabled: true, name: '' },
      badge: { state: 'standby', text: 'This server: standby', title: '' } },
    { name: 'partitions held', cluster: { enabled: true, active: true, name: 'b', partitions: 4, held_partitions: [0, 2] },
      badge: { state: 'active', text: 'Server b: partitions 0,2', title: '' } },
    { name: 'partitions, none held', cluster: { enabled: true, active: false, name: 'c', partitions: 2, held_partitions: [] },
      badge: { state: 'standby', text: 'Server c: standby, no partition', title: '' } },
    { name: 'one partition is the site lock', cluster: { enabled: true, active: true, name: 'd', partitions: 1, held_partitions: [] },
      badge: { state: 'active', text: 'Server d: active', title: '' } },
  ];
  for (const { name, cluster, badge } of cases) {
    test(name, () => assert.deepEqual(clusterBadge(cluster), badge));
  }
});

describe('calibration truth', () => {
  test('each stand is two samples at its point, its first 0.3 s and last 0.1 s left out', () => {
    const stands = [
      { x: 1.5, y: 4.5, z: 0, from: 10000, to: 15000 },
      { x: 3, y: 3, z: 1, from: 15000, to: 15350 }, // too short once trimmed
      { x: 4.5, y: 1.5, z: 0, from: 16000, to: 20000 },
    ];
    assert.deepEqual(truthOf(stands), [
      { time: 10300, x: 1.5, y: 4.5, z: 0 },
      { time: 14900, x: 1.5, y: 4.5, z: 0 },
      { time: 16300, x: 4.5, y: 1.5, z: 0 },
      { time: 19900, x: 4.5, y: 1.5, z: 0 },
    ]);
  });

  // A walk: constant speed along the corners from `from` to `to`, samples every 0.25 s and at
  // each corner (so a corner is never cut), none closer than 2 s apart.
  const walkCases = [
    {
      name: 'a corner between two steps is a sample of its own',
      walk: { path: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 2 }], z: 1, from: 0, to: 600 },
      truth: [
        { time: 0, x: 0, y: 0, z: 1 },
        { time: 200, x: 1, y: 0, z: 1 },
        { time: 250, x: 1, y: 0.25, z: 1 },
        { time: 500, x: 1, y: 1.5, z: 1 },
        { time: 600, x: 1, y: 2, z: 1 },
      ],
    },
    {
      name: 'back along the same leg: the speed stays the same',
      walk: { path: [{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 0, y: 0 }], z: 0, from: 1000, to: 1500 },
      truth: [
        { time: 1000, x: 0, y: 0, z: 0 },
        { time: 1250, x: 2, y: 0, z: 0 },
        { time: 1500, x: 0, y: 0, z: 0 },
      ],
    },
    { name: 'one corner is no path', walk: { path: [{ x: 1, y: 1 }], z: 0, from: 0, to: 5000 }, truth: [] },
    { name: 'a path of no length', walk: { path: [{ x: 1, y: 1 }, { x: 1, y: 1 }], z: 0, from: 0, to: 5000 }, truth: [] },
    { name: 'stopped before it started', walk: { path: [{ x: 0, y: 0 }, { x: 1, y: 0 }], z: 0, from: 5000, to: 5000 }, truth: [] },
  ];
  for (const { name, walk, truth } of walkCases) {
    test(`walk: ${name}`, () => assert.deepEqual(truthOfWalk(walk), truth));
  }
  test('walk: a minute-long walk has no gap the server would not join', () => {
    const truth = truthOfWalk({ path: [{ x: 0.5, y: 0.5 }, { x: 5.5, y: 0.5 }, { x: 5.5, y: 5.5 }], z: 0, from: 0, to: 60000 });
    for (let i = 1; i < truth.length; i++) assert.ok(truth[i].time - truth[i - 1].time <= 2000);
    assert.deepEqual(truth.at(-1), { time: 60000, x: 5.5, y: 5.5, z: 0 });
    assert.deepEqual(truth.find((t) => t.time === 30000), { time: 30000, x: 5.5, y: 0.5, z: 0 });
  });
});

describe('anchor forms in feet', () => {
  const FEET = { name: 'ft', perMetre: 1 / 0.3048 };
  const GOOD = { x: '0', y: '0', z: '0', azimuthAngle: '0', tiltAngle: '0', angleMin: '-90', angleMax: '90' };
  const cases = [
    { name: 'feet become metres', change: { x: '9.84', z: '10' }, metres: { x: 9.84 * 0.3048, z: 10 * 0.3048 } },
    { name: 'the plan edge as shown (19.69 ft) is the edge', change: { x: '19.69', y: '19.69' }, metres: { x: 6, y: 6 } },
    { name: 'beyond the edge by more than the rounding', change: { x: '19.7' }, bad: { x: /between 0 and 19\.69/ } },
    { name: 'a height limit told in feet', change: { z: '165' }, bad: { z: /between -16\.4 and 164\.04/ } },
    { name: 'angles stay degrees', change: { azimuthAngle: '300' }, metres: { azimuthAngle: 300 } },
  ];
  for (const { name, change, metres = {}, bad = {} } of cases) {
    test(name, () => {
      const { config, errors } = validateAnchorForm({ ...GOOD, ...change }, { sizeX: 6, sizeY: 6 }, FEET);
      assert.deepEqual(Object.keys(errors), Object.keys(bad));
      for (const [key, pattern] of Object.entries(bad)) assert.match(errors[key], pattern);
      for (const [key, value] of Object.entries(metres)) assert.ok(Math.abs(config[key] - value) < 1e-9, `${key}: ${config[key]}`);
      if (Object.keys(bad).length === 0) assert.match(errors.x ?? 'x (ft)', /ft/);
    });
  }
});

describe('map labels', () => {
  const bounds = { x: 0, y: 0, w: 400, h: 300 };
  test('a label takes the first free place around its marker, or none', () => {
    const cases = [
      { name: 'nothing in the way: right of the marker', blocked: [], expect: 0 },
      { name: 'right taken: left', blocked: [{ x: 210, y: 140, w: 50, h: 20 }], expect: 1 },
      { name: 'both sides taken: below', blocked: [{ x: 100, y: 142, w: 200, h: 16 }], expect: 2 },
      { name: 'the canvas edge counts as taken', at: [395, 150], blocked: [], expect: 1 },
      { name: 'boxed in: left out', blocked: [{ x: 100, y: 100, w: 200, h: 100 }], expect: null },
    ];
    for (const { name, at = [200, 150], blocked, expect } of cases) {
      const placer = new LabelPlacer(bounds);
      for (const box of blocked) placer.block(box);
      const candidates = candidatesAround(...at, 6, 40, 14);
      const box = placer.place(candidates);
      assert.deepEqual(box, expect === null ? null : candidates[expect], name);
      // A placed label is taken: the same place is not given twice.
      if (box) assert.equal(placer.isFree(box), false, name);
    }
  });

  test('labels of many close markers never overlap, and the map stops at its fill', () => {
    const placer = new LabelPlacer({ x: 0, y: 0, w: 4000, h: 4000 });
    const boxes = [];
    for (let i = 0; i < MAX_LABELS + 50; i += 1) {
      const box = placer.place(candidatesAround(2000 + (i % 7) * 4, 2000 + Math.floor(i / 7) * 4, 6, 90, 16));
      if (box) boxes.push(box);
    }
    for (const [i, a] of boxes.entries()) {
      for (const b of boxes.slice(i + 1)) assert.ok(!(a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h), 'two labels overlap');
    }
    assert.ok(boxes.length >= 8 && boxes.length <= MAX_LABELS);
    assert.equal(shortLabel('Pallet truck number 12'), 'Pallet truck nu…');
    assert.equal(shortLabel('FACE00000001'), 'FACE00000001');
  });
});

describe('the plan image\'s own text', () => {
  // A white RGBA image with dark rectangles drawn on it.
  function image(width, height, rects) {
    const data = new Uint8ClampedArray(width * height * 4).fill(255);
    for (const [x0, y0, w, h, grey = 64] of rects) {
      for (let y = y0; y < y0 + h; y += 1) {
        for (let x = x0; x < x0 + w; x += 1) data.set([grey, grey, grey], (y * width + x) * 4);
      }
    }
    return { width, height, data };
  }
  test('words are found, walls, borders, light grid lines and specks are not', () => {
    const cases = [
      { name: 'a word of three letters', rects: [[50, 50, 4, 9], [57, 50, 4, 9], [64, 50, 4, 9]], boxes: 1, near: [50, 50] },
      { name: 'a word touching the border', rects: [[0, 0, 200, 2], [0, 0, 2, 200], [4, 4, 6, 9], [12, 4, 6, 9]], boxes: 1, near: [4, 4] },
      { name: 'walls and a border only', rects: [[0, 0, 200, 2], [0, 198, 200, 2], [100, 0, 2, 200], [0, 60, 150, 3]], boxes: 0 },
      { name: 'a light grid line is no ink', rects: [[20, 20, 6, 9, 190], [30, 20, 6, 9, 190]], boxes: 0 },
      { name: 'a speck', rects: [[80, 80, 1, 1]], boxes: 0 },
      { name: 'two words apart', rects: [[20, 20, 6, 9], [28, 20, 6, 9], [120, 150, 6, 9], [128, 150, 6, 9]], boxes: 2 },
    ];
    for (const { name, rects, boxes, near } of cases) {
      const found = findTextBoxes(image(200, 200, rects));
      assert.equal(found.length, boxes, `${name}: ${JSON.stringify(found)}`);
      if (near) assert.ok(Math.abs(found[0].x - near[0]) <= 3 && Math.abs(found[0].y - near[1]) <= 3, `${name}: ${JSON.stringify(found)}`);
    }
    assert.deepEqual(findTextBoxes({ width: 0, height: 0, data: new Uint8ClampedArray(0) }), []);
  });
});

describe('display names', () => {
  test('one name per tag for every view, the id when it has none, and a bounded table', () => {
    displayNames.set({ FACE00000001: 'Forklift 7', FACE00000002: '', FACE00000003: 5, __proto__: 'x' });
    assert.equal(displayNames.label('FACE00000001'), 'Forklift 7');
    assert.equal(displayNames.full('FACE00000001'), 'Forklift 7 (FACE00000001)');
    for (const id of ['FACE00000002', 'FACE00000003', 'FACE00000009', 'constructor', 'toString']) assert.equal(displayNames.label(id), id);
    displayNames.set(Object.fromEntries(Array.from({ length: 10050 }, (_, i) => [`T${i}`, `n${i}`])));
    assert.equal(Object.keys(displayNames.names).length, 10000);
    displayNames.set(null);
    assert.deepEqual(displayNames.names, {});
  });
});

describe('a recorded trace and its gaps', () => {
  // Rows at `times` (seconds), on floor 0 unless a floor is given as [time, floor].
  const trace = (...times) => times.map((t) => (Array.isArray(t) ? { time: t[0] * 1000, floor: t[1] } : { time: t * 1000 }));
  const cases = [
    { name: 'no rows', rows: trace(), spans: [] },
    { name: 'one row', rows: trace(5), spans: [[0, 0]] },
    { name: 'a steady recording is one span', rows: trace(0, 1, 2, 3, 4), spans: [[0, 4]] },
    { name: 'a tag unheard for a few seconds is no gap', rows: trace(0, 1, 2, 5, 6), spans: [[0, 4]] },
    { name: 'ten minutes without a client break the trace', rows: trace(0, 1, 2, 602, 603), spans: [[0, 2], [3, 4]] },
    { name: 'every gap breaks it', rows: trace(0, 1, 100, 101, 102, 400), spans: [[0, 1], [2, 4], [5, 5]] },
    { name: 'a sparse recording keeps its spacing', rows: trace(0, 10, 20, 30, 100, 110), spans: [[0, 3], [4, 5]] },
    { name: 'a change of floor breaks it too', rows: trace([0, 0], [1, 0], [2, 1], [3, 1]), spans: [[0, 1], [2, 3]] },
  ];
  for (const { name, rows, spans } of cases) {
    test(name, () => assert.deepEqual(traceSpans(rows), spans));
  }

  test('the threshold is a few row spacings, never below the floor', () => {
    assert.equal(gapThreshold(trace(0, 1, 2, 3)), MIN_GAP_MS);
    assert.equal(gapThreshold(trace(0, 10, 20, 30, 1000)), 50000);
  });

  test('a replay time inside a gap shows the last row and where the recording goes on', () => {
    const rows = trace(0, 1, 2, 602, 603);
    const spans = traceSpans(rows);
    assert.deepEqual(replayPoint(rows, spans, -1), { index: -1, inGap: false, next: 0 });
    assert.deepEqual(replayPoint(rows, spans, 1500), { index: 1, inGap: false, next: null });
    assert.deepEqual(replayPoint(rows, spans, 2000), { index: 2, inGap: false, next: null });
    assert.deepEqual(replayPoint(rows, spans, 300000), { index: 2, inGap: true, next: 602000 });
    assert.deepEqual(replayPoint(rows, spans, 602000), { index: 3, inGap: false, next: null });
    assert.deepEqual(replayPoint(rows, spans, 700000), { index: 4, inGap: false, next: null });
  });

  test('clock times keep their seconds', () => {
    const ms = new Date(2027, 0, 4, 9, 5, 7).getTime();
    assert.equal(clockText(ms), '09:05:07');
  });
});
