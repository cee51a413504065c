// The page's shared parts, for panels that modules add later (a settings group, a map layer, a
// list of events): `await consoleReady` gives {map, tracker, stream, status, anchorStates,
// tagView, anchors, settings, dialog}. A new panel module imports this and hooks in, e.g. with
// map.addLayer({draw(ctx, frame, now) {...}}), without main.js knowing its insides.

let publish;
export const consoleReady = new Promise((resolve) => {
  publish = resolve;
});

export function publishConsole(parts) {
  publish(Object.freeze({ ...parts }));
}
