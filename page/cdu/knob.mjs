// The brightness knob beside the function keys: it turns in steps, as the unit's does. A
// tap on its right half turns it one step clockwise (brighter), on its left half one step
// back; a drag around it turns it a step for every kDegreesPerStep. No DOM here.

// The screen's brightness at each step, brightest first: each step about a fifth dimmer,
// down to a level that still reads in a dark cockpit.
export const kScreenLevels = Object.freeze([1, 0.8, 0.64, 0.5, 0.4, 0.32, 0.25]);

// How far the knob turns for one step, in degrees.
export const kDegreesPerStep = 30;

// The step (index into kScreenLevels) after turning `by` steps clockwise from `step`, kept
// within the knob's travel.
export function turnKnob(step, by) {
  const at = Number.isInteger(step) ? step : 0;
  return Math.min(kScreenLevels.length - 1, Math.max(0, at - by));
}

// Steps turned by a tap at `x` across a knob `width` wide: +1 on its right half, -1 on its
// left.
export function tapTurn(x, width) {
  return x >= width / 2 ? 1 : -1;
}

// The angle of point (x, y) around the knob's centre (cx, cy), in degrees clockwise from
// straight up (screen coordinates: y grows downwards).
export function angleAt(x, y, cx, cy) {
  return (Math.atan2(x - cx, cy - y) * 180) / Math.PI;
}

// Whole steps turned clockwise between two angles of a drag, the short way round.
export function stepsBetween(fromDegrees, toDegrees) {
  const turned = ((((toDegrees - fromDegrees) % 360) + 540) % 360) - 180;
  return Math.trunc(turned / kDegreesPerStep);
}
