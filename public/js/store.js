// What the panels and the map share: the floor plan and the anchor list as the server last gave
// them. Changes are announced as events ("plan", "anchors") so each view redraws itself.

class Store extends EventTarget {
  constructor() {
    super();
    // Real size in metres, image size in pixels and the decoded image (null until loaded).
    this.plan = { sizeX: 6, sizeY: 6, imageWidth: 0, imageHeight: 0, image: null, loaded: false };
    // Entries {com, mac, config} sorted by MAC, so the cards keep their order between refreshes;
    // config is null when unconfigured.
    this.anchors = [];
  }

  setPlan(changes) {
    Object.assign(this.plan, changes);
    this.dispatchEvent(new Event('plan'));
  }

  setAnchors(list) {
    this.anchors = (list ?? [])
      .map((a) => ({ com: a.com ?? '', mac: a.mac ?? '', config: a.config ?? null }))
      .sort((a, b) => (a.mac < b.mac ? -1 : a.mac > b.mac ? 1 : a.com.localeCompare(b.com)));
    this.dispatchEvent(new Event('anchors'));
  }

  setAnchorConfig(mac, config) {
    for (const anchor of this.anchors) if (anchor.mac === mac) anchor.config = config;
    this.dispatchEvent(new Event('anchors'));
  }

  anchorByMac(mac) {
    return this.anchors.find((a) => a.mac === mac) ?? null;
  }
}

export const store = new Store();
