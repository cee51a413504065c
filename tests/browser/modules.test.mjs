// The page's pure modules under node: form checks, the tag tracker's update rate, the map frame
// and the scale bar. They run without a browser, so a fault shows here before the browser tests.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { makeFrame, niceScaleLength } from '../../public/js/geometry.js';
import { TagTracker } from '../../public/js/tags.js';
import { validateAnchorForm, validatePlanSize, validatePort } from '../../public/js/validation.js';

const PLAN = { sizeX: 6, sizeY: 4 };
const GOOD = { x: '1.5', y: '4', z: '2.5', azimuthAngle: '-180', tiltAngle: '360', angleMin: '-90', angleMax: '90' };

describe('anchor form checks', () => {
  const cases = [
    { name: 'a good form', change: {}, bad: [] },
    { name: 'x beyond the plan width', change: { x: '6.01' }, bad: ['x'] },
    { name: 'negative y', change: { y: '-0.1' }, bad: ['y'] },
    { name: 'y at the plan height is inside', change: { y: '4' }, bad: [] },
    { name: 'empty and non-numeric fields', change: { z: '', tiltAngle: '1,5' }, bad: ['z', 'tiltAngle'] },
    { name: 'text after a number', change: { azimuthAngle: '45deg' }, bad: ['azimuthAngle'] },
    { name: 'angles outside [-180, 360]', change: { azimuthAngle: '-180.5', tiltAngle: '361' }, bad: ['azimuthAngle', 'tiltAngle'] },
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
        assert.deepEqual(config, { x: 1.5, y: 4, z: 2.5, azimuthAngle: -180, tiltAngle: 360, angleMin: -90, angleMax: 90, ...Object.fromEntries(Object.entries(change).map(([k, v]) => [k, Number(v)])) });
      }
    });
  }

  test('plan sizes and ports', () => {
    assert.deepEqual(validatePlanSize('12', '8').errors, []);
    assert.equal(validatePlanSize('0', '8').errors.length, 1);
    assert.equal(validatePlanSize('x', '-1').errors.length, 2);
    for (const [text, ok] of [['5000', true], ['65535', true], ['0', false], ['65536', false], ['50a', false], ['', false]]) {
      assert.equal(validatePort(text) === null, ok, `port '${text}'`);
    }
  });
});

describe('tag tracker', () => {
  const record = (stamp, x = 1, y = 2) => ({ beaconId: 'T1', x, y, z: 0, debug_calculate_coordinates: { timestamp_cc_utc_ms: stamp } });

  test('counts new results, not the repeats the stream sends in between', () => {
    const tracker = new TagTracker();
    for (let i = 0; i < 10; i += 1) tracker.update([record(1000)], 100 + i * 100);
    const tag = tracker.tags.get('T1');
    assert.equal(tag.arrivals.length, 1);
    tracker.update([record(1100, 1.5, 2)], 1200);
    tracker.update([record(1200, 2, 2)], 1300);
    assert.equal(tag.arrivals.length, 3);
    assert.equal(tracker.rate(tag, 1300), 1);
    assert.deepEqual(tag.trail.map((p) => p.x), [1, 1.5, 2]);
  });

  test('forgets old trail points and marks silent tags stale', () => {
    const tracker = new TagTracker();
    tracker.update([record(1)], 0);
    tracker.update([record(2, 3, 3)], 10000);
    const tag = tracker.tags.get('T1');
    assert.deepEqual(tag.trail.map((p) => p.x), [3]);
    assert.equal(tracker.isStale(tag, 10000), false);
    assert.equal(tracker.isStale(tag, 20000), true);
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

  test('scale bar lengths are 1, 2 or 5 times a power of ten', () => {
    for (const [pixelsPerMetre, target, metres] of [[100, 100, 1], [90, 100, 1], [40, 100, 2], [25, 120, 2], [10, 100, 10], [0.9, 100, 100], [1000, 100, 0.1]]) {
      assert.equal(niceScaleLength(pixelsPerMetre, target), metres, `${pixelsPerMetre} px/m`);
    }
  });
});
