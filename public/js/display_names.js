// The tags' display names, shared by every view that names a tag (map, tracked dots, tag list,
// history, zone events), so that all of them agree. Names come from the server's
// "tag_names.json" (or this browser's own store when the server keeps none); the tag list edits
// them. Event "change" when they change.

const MAX_NAMES = 10000;

class DisplayNames extends EventTarget {
  constructor() {
    super();
    this.names = {};
  }

  // Replaces every name; keeps at most MAX_NAMES of them, a hostile answer cannot grow the page.
  set(names) {
    const kept = {};
    let count = 0;
    if (names && typeof names === 'object') {
      for (const [id, name] of Object.entries(names)) {
        if (typeof name !== 'string' || name === '') continue;
        if (++count > MAX_NAMES) break;
        kept[id] = name;
      }
    }
    this.names = kept;
    this.dispatchEvent(new Event('change'));
  }

  // The name given to `id`, or the id itself.
  label(id) {
    const name = Object.hasOwn(this.names, id) ? this.names[id] : undefined;
    return typeof name === 'string' && name !== '' ? name : String(id);
  }

  // "Name (id)" when the tag has a name, else the id: for tooltips and lists that need both.
  full(id) {
    const name = this.label(id);
    return name === String(id) ? name : `${name} (${id})`;
  }
}

export const displayNames = new DisplayNames();
