// Checks of an anchor's configuration form before it goes to the server.

export const ANCHOR_FIELDS = [
  { key: 'x', label: 'x (m)', kind: 'position' },
  { key: 'y', label: 'y (m)', kind: 'position' },
  { key: 'z', label: 'z (m)', kind: 'height' },
  { key: 'azimuthAngle', label: 'Azimuth (°)', kind: 'angle' },
  { key: 'tiltAngle', label: 'Tilt (°)', kind: 'angle' },
  { key: 'angleMin', label: 'Angle min (°)', kind: 'limit' },
  { key: 'angleMax', label: 'Angle max (°)', kind: 'limit' },
];

export const ANGLE_RANGE = [-180, 360];
export const LIMIT_RANGE = [-90, 90];
const HEIGHT_RANGE = [-100, 100];

function parseNumber(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '' || !/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

// `values` maps field keys to the texts typed; `plan` holds sizeX and sizeY in metres.
// Returns {config, errors}: numbers by key, and an error text by key for every bad field.
export function validateAnchorForm(values, plan) {
  const config = {};
  const errors = {};
  for (const field of ANCHOR_FIELDS) {
    const value = parseNumber(values[field.key]);
    if (value === null) {
      errors[field.key] = `${field.label}: enter a number`;
      continue;
    }
    if (field.kind === 'position') {
      const max = field.key === 'x' ? plan.sizeX : plan.sizeY;
      if (value < 0 || value > max) errors[field.key] = `${field.label}: must lie on the floor plan, between 0 and ${max.toFixed(2)}`;
    } else if (field.kind === 'height') {
      if (value < HEIGHT_RANGE[0] || value > HEIGHT_RANGE[1]) errors[field.key] = `${field.label}: must be between ${HEIGHT_RANGE[0]} and ${HEIGHT_RANGE[1]}`;
    } else if (field.kind === 'angle') {
      if (value < ANGLE_RANGE[0] || value > ANGLE_RANGE[1]) errors[field.key] = `${field.label}: must be between ${ANGLE_RANGE[0]} and ${ANGLE_RANGE[1]}`;
    } else if (field.kind === 'limit') {
      if (!Number.isInteger(value)) errors[field.key] = `${field.label}: must be a whole number`;
      else if (value < LIMIT_RANGE[0] || value > LIMIT_RANGE[1]) errors[field.key] = `${field.label}: must be between ${LIMIT_RANGE[0]} and ${LIMIT_RANGE[1]}`;
    }
    config[field.key] = value;
  }
  if (!errors.angleMin && !errors.angleMax && config.angleMin >= config.angleMax) {
    errors.angleMax = 'Angle max (°): must be greater than angle min';
  }
  return { config, errors };
}

// A floor-plan size: two positive numbers.
export function validatePlanSize(xText, yText) {
  const errors = [];
  const x = parseNumber(xText);
  const y = parseNumber(yText);
  if (x === null || x <= 0) errors.push('Width: enter a positive number of metres');
  if (y === null || y <= 0) errors.push('Height: enter a positive number of metres');
  return { x, y, errors };
}

export function validatePort(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^\d+$/.test(trimmed)) return 'UDP port: enter digits only';
  const port = Number(trimmed);
  if (port < 1 || port > 65535) return 'UDP port: must be between 1 and 65535';
  return null;
}
