// Checks of an anchor's configuration form before it goes to the server.

export const ANCHOR_FIELDS = [
  { key: 'x', label: 'x (m)', kind: 'position', length: true },
  { key: 'y', label: 'y (m)', kind: 'position', length: true },
  { key: 'z', label: 'z (m)', kind: 'height', length: true },
  { key: 'azimuthAngle', label: 'Azimuth (°)', kind: 'angle' },
  { key: 'tiltAngle', label: 'Tilt (°)', kind: 'tilt' },
  { key: 'angleMin', label: 'Angle min (°)', kind: 'limit' },
  { key: 'angleMax', label: 'Angle max (°)', kind: 'limit' },
];

export const ANGLE_RANGE = [-180, 360];
export const TILT_RANGE = [-90, 90];
export const LIMIT_RANGE = [-90, 90];
// Mounting heights above the floor of the plan: a little below it (a sunken floor) up to a hall.
export const HEIGHT_RANGE = [-5, 50];
// A floor plan's side: the server refuses less than 0.1 m; 100 km covers any site.
export const PLAN_SIDE_RANGE = [0.1, 100000];

function clampToPlan(value, max) {
  return Math.min(max, Math.max(0, value));
}

function parseNumber(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '' || !/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

// A field's label in the length unit shown ("x (ft)").
export function fieldLabel(field, unit = 'm') {
  return field.length ? field.label.replace('(m)', `(${unit})`) : field.label;
}

// `values` maps field keys to the texts typed; `plan` holds sizeX and sizeY in metres; `unit`
// is the unit the lengths (x, y, z) are typed in: {name, perMetre} ("ft", 1 / 0.3048).
// Returns {config, errors}: numbers by key (lengths in metres), and an error text by key for
// every bad field, its limits in the unit typed.
export function validateAnchorForm(values, plan, unit = { name: 'm', perMetre: 1 }) {
  const config = {};
  const errors = {};
  const inUnit = (metres) => +(metres * unit.perMetre).toFixed(2);
  for (const field of ANCHOR_FIELDS) {
    const label = fieldLabel(field, unit.name);
    const typed = parseNumber(values[field.key]);
    if (typed === null) {
      errors[field.key] = `${label}: enter a number`;
      continue;
    }
    const value = field.length && unit.perMetre !== 1 ? typed / unit.perMetre : typed;
    if (field.kind === 'position') {
      const max = field.key === 'x' ? plan.sizeX : plan.sizeY;
      // The limit shown in another unit is rounded to two decimals: typed back, it may land a
      // hair beyond the plan, and then counts as the edge.
      const slack = unit.perMetre === 1 ? 0 : 0.005 / unit.perMetre;
      const over = value < -slack || value > max + slack;
      if (over) errors[field.key] = `${label}: must lie on the floor plan, between 0 and ${(max * unit.perMetre).toFixed(2)}`;
    } else if (field.kind === 'height') {
      if (value < HEIGHT_RANGE[0] || value > HEIGHT_RANGE[1]) errors[field.key] = `${label}: must be between ${inUnit(HEIGHT_RANGE[0])} and ${inUnit(HEIGHT_RANGE[1])}`;
    } else if (field.kind === 'angle') {
      if (value < ANGLE_RANGE[0] || value > ANGLE_RANGE[1]) errors[field.key] = `${field.label}: must be between ${ANGLE_RANGE[0]} and ${ANGLE_RANGE[1]}`;
    } else if (field.kind === 'tilt') {
      if (value < TILT_RANGE[0] || value > TILT_RANGE[1]) errors[field.key] = `${field.label}: must be between ${TILT_RANGE[0]} and ${TILT_RANGE[1]}`;
    } else if (field.kind === 'limit') {
      if (!Number.isInteger(value)) errors[field.key] = `${field.label}: must be a whole number`;
      else if (value < LIMIT_RANGE[0] || value > LIMIT_RANGE[1]) errors[field.key] = `${field.label}: must be between ${LIMIT_RANGE[0]} and ${LIMIT_RANGE[1]}`;
    }
    config[field.key] = field.kind === 'position' ? clampToPlan(value, field.key === 'x' ? plan.sizeX : plan.sizeY) : value;
  }
  if (!errors.angleMin && !errors.angleMax && config.angleMin >= config.angleMax) {
    errors.angleMax = 'Angle max (°): must be greater than angle min';
  }
  return { config, errors };
}

// A length in metres as a person reads it: at most three decimals, and three significant digits
// below one metre, so 0.001 reads "0.001", not "0.0".
export function formatLength(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value);
  if (n !== 0 && Math.abs(n) < 1) return String(+n.toPrecision(3));
  return String(+n.toFixed(3));
}

function sideError(label, value) {
  if (value === null || value <= 0) return `${label}: enter a positive number of metres`;
  if (value < PLAN_SIDE_RANGE[0] || value > PLAN_SIDE_RANGE[1]) return `${label}: must be between ${PLAN_SIDE_RANGE[0]} and ${PLAN_SIDE_RANGE[1]} m`;
  return null;
}

// A floor-plan size: two numbers of metres within PLAN_SIDE_RANGE. `errors` lists every problem;
// `fieldErrors` holds them by side ("x", "y").
export function validatePlanSize(xText, yText) {
  const x = parseNumber(xText);
  const y = parseNumber(yText);
  const fieldErrors = {};
  const ex = sideError('Width', x);
  const ey = sideError('Height', y);
  if (ex) fieldErrors.x = ex;
  if (ey) fieldErrors.y = ey;
  return { x, y, errors: Object.values(fieldErrors), fieldErrors };
}

export function validatePort(text) {
  const trimmed = String(text ?? '').trim();
  if (!/^\d+$/.test(trimmed)) return 'UDP port: enter digits only';
  const port = Number(trimmed);
  if (port < 1 || port > 65535) return 'UDP port: must be between 1 and 65535';
  return null;
}
