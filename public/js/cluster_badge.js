// The header's cluster badge: on a server that is one of several of its site, whether it is the
// active one (publishes positions, writes history) or a standby, from "/api/status". With tag
// partitions, the partitions it holds are the ones whose tags it publishes.

// What the badge says for the status's "cluster" record; null hides it (no cluster, no answer).
export function clusterBadge(cluster) {
  if (!cluster || cluster.enabled !== true) return null;
  const who = typeof cluster.name === 'string' && cluster.name !== '' ? `Server ${cluster.name}` : 'This server';
  const state = cluster.active === true ? 'active' : 'standby';
  const held = Array.isArray(cluster.held_partitions) ? cluster.held_partitions.filter(Number.isInteger) : [];
  const partitioned = Number.isInteger(cluster.partitions) && cluster.partitions > 1;
  let text = `${who}: ${state}`;
  if (partitioned && held.length > 0) text = `${who}: partitions ${held.join(',')}`;
  else if (partitioned) text = `${who}: standby, no partition`;
  return { state, text, title: cluster.last_error ? `Lock: ${cluster.last_error}` : '' };
}

export function showClusterBadge(element, status) {
  const badge = clusterBadge(status?.cluster);
  element.hidden = badge === null;
  if (badge === null) return;
  element.dataset.state = badge.state;
  element.textContent = badge.text;
  element.title = badge.title;
}
