// Lengths in the unit the user chose (metres or feet). The server, the forms and the stored
// files always speak metres; only what the page shows is converted.

import { loadPref, savePref } from './prefs.js';

export const FEET_PER_METRE = 1 / 0.3048;

class Units extends EventTarget {
  constructor() {
    super();
    this.unit = loadPref('units', 'm') === 'ft' ? 'ft' : 'm';
  }

  set(unit) {
    this.unit = unit === 'ft' ? 'ft' : 'm';
    savePref('units', this.unit);
    this.dispatchEvent(new Event('change'));
  }

  // Metres into the shown unit.
  fromMetres(metres) {
    return this.unit === 'ft' ? metres * FEET_PER_METRE : metres;
  }

  format(metres, digits = 2) {
    return `${this.fromMetres(metres).toFixed(digits)} ${this.unit}`;
  }
}

export const units = new Units();
