// What the Settings page says about the anchor link, from GET "/api/udp": the address the UDP
// receiver is bound to ("udp_bind_address"), or every address of the computer when it listens on
// all of them, and that anchors reporting through the MQTT broker are not pointed at the server.

// `state`: {"running", "port", "ip", "bind_address", "addresses", "broker_link"}; a server
// without "addresses" is described by its "ip".
export function linkStateText(state) {
  const port = String(state?.port ?? '');
  const listed = Array.isArray(state?.addresses) ? state.addresses.filter((a) => typeof a === 'string' && a !== '') : [];
  const addresses = listed.length ? listed : state?.ip ? [String(state.ip)] : [];
  const every = state?.bind_address === '0.0.0.0';
  const where = every
    ? `every address of this computer${addresses.length ? ` (${addresses.join(', ')})` : ''}`
    : addresses[0] ?? 'its address';
  if (state?.broker_link) {
    const udp = state.running ? ` The UDP receiver also listens on ${where}, port ${port}.` : '';
    return `Anchors report through the MQTT broker (see MQTT): their gateways publish the report lines there, so nothing is pointed at this server.${udp}`;
  }
  if (!state?.running) return 'No UDP receiver is running (serial link).';
  if (every) {
    return `UDP receiver listening on port ${port} at ${where}. Point the anchors (or the simulator) at one of these addresses that they can reach, and this port.`;
  }
  return `UDP receiver listening on ${where}, port ${port}. Point the anchors (or the simulator) at this address and port.`;
}
