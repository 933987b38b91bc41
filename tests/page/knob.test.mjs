// The brightness knob: steps, taps on either half, and drags around it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  angleAt,
  kDegreesPerStep,
  kScreenLevels,
  stepsBetween,
  tapTurn,
  turnKnob,
} from '../../page/cdu/knob.mjs';

describe('the brightness knob', () => {
  test('its levels go down from full brightness and stay readable', () => {
    assert.equal(kScreenLevels[0], 1);
    for (let i = 1; i < kScreenLevels.length; ++i)
      assert.ok(kScreenLevels[i] < kScreenLevels[i - 1], `step ${i} dimmer than ${i - 1}`);
    assert.ok(kScreenLevels.at(-1) >= 0.2, 'the dimmest step still shows the screen');
  });

  test('turns within its travel: clockwise brighter, back dimmer', () => {
    const last = kScreenLevels.length - 1;
    const cases = [
      [0, 1, 0],
      [0, -1, 1],
      [3, 2, 1],
      [3, -2, 5],
      [last, -1, last],
      [1, 10, 0],
      [1, -10, last],
      [undefined, -1, 1],
    ];
    for (const [step, by, want] of cases) assert.equal(turnKnob(step, by), want, `${step} ${by}`);
  });

  test('a tap turns it by one: its right half clockwise, its left half back', () => {
    assert.equal(tapTurn(30, 40), 1);
    assert.equal(tapTurn(20, 40), 1);
    assert.equal(tapTurn(19, 40), -1);
    assert.equal(tapTurn(0, 40), -1);
  });

  test('a drag turns it a step for each 30 degrees, the short way round', () => {
    assert.equal(kDegreesPerStep, 30);
    const c = [50, 50];
    assert.equal(angleAt(50, 10, ...c), 0, 'straight up');
    assert.equal(angleAt(90, 50, ...c), 90, 'right');
    assert.equal(angleAt(50, 90, ...c), 180, 'down');
    assert.equal(angleAt(10, 50, ...c), -90, 'left');
    const cases = [
      [0, 29, 0],
      [0, 30, 1],
      [0, 95, 3],
      [0, -61, -2],
      [170, -170, 0], // 20 degrees clockwise across the bottom
      [150, -150, 2], // 60 degrees clockwise across the bottom
      [-150, 150, -2],
    ];
    for (const [from, to, steps] of cases)
      assert.equal(stepsBetween(from, to), steps, `${from} to ${to}`);
  });
});
