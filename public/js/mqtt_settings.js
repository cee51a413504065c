// The MQTT group of the Settings page: the broker settings of "/api/mqtt" with the connection's
// state, published and dropped counts, and the reports taken from the broker. Self-contained: it
// fills the element #mqtt-settings when the page has one, and refreshes the state every 2 s.

const STATE_MS = 2000;

const TEXT_KEYS = ['url', 'site', 'client_id', 'tls_ca_file', 'tls_cert_file', 'tls_key_file'];
const FLAG_KEYS = ['enabled', 'publish_angles', 'subscribe_reports'];

const TEMPLATE = `
  <h2>MQTT broker</h2>
  <form id="mqtt-form" class="stack">
    <label class="inline"><input type="checkbox" name="enabled"> Publish positions to the broker</label>
    <div class="field"><label for="mqtt-url">Broker URL</label><input id="mqtt-url" name="url" placeholder="mqtt://127.0.0.1:1883" spellcheck="false"></div>
    <div class="field"><label for="mqtt-site">Site</label><input id="mqtt-site" name="site" spellcheck="false"></div>
    <div class="field"><label for="mqtt-client-id">Client id</label><input id="mqtt-client-id" name="client_id" placeholder="made up per connection" spellcheck="false"></div>
    <div class="field"><label for="mqtt-qos">Position QoS</label>
      <select id="mqtt-qos" name="qos_positions"><option value="0">0</option><option value="1">1</option><option value="2">2</option></select>
    </div>
    <div class="field"><label for="mqtt-protocol">Protocol</label>
      <select id="mqtt-protocol" name="protocol"><option value="3.1.1">MQTT 3.1.1</option><option value="5">MQTT 5</option></select>
    </div>
    <label class="inline"><input type="checkbox" name="publish_angles"> Publish each anchor's angles</label>
    <label class="inline"><input type="checkbox" name="subscribe_reports"> Take anchor reports from the broker (gateways)</label>
    <div class="field"><label for="mqtt-tls-ca">TLS CA file (mqtts://)</label><input id="mqtt-tls-ca" name="tls_ca_file" spellcheck="false"></div>
    <div class="field"><label for="mqtt-tls-cert">TLS client certificate</label><input id="mqtt-tls-cert" name="tls_cert_file" spellcheck="false"></div>
    <div class="field"><label for="mqtt-tls-key">TLS client key</label><input id="mqtt-tls-key" name="tls_key_file" spellcheck="false"></div>
    <label class="inline"><input type="checkbox" name="run_without_clients"> Keep positioning without any browser or stream client</label>
    <button type="submit" id="mqtt-apply">Apply</button>
  </form>
  <p id="mqtt-result" class="result" role="status"></p>
  <p>Connection: <strong id="mqtt-state">?</strong> <span id="mqtt-error"></span></p>
  <p id="mqtt-counts"></p>`;

async function call(method, body) {
  const init = { method, cache: 'no-store', headers: {}, signal: AbortSignal.timeout(15000) };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const response = await fetch('/api/mqtt', init);
  const answer = await response.json();
  if (!response.ok || answer.success === false) throw new Error(answer.message ?? `HTTP ${response.status}`);
  return answer;
}

export class MqttSettings {
  constructor(root) {
    this.root = root;
    root.innerHTML = TEMPLATE;
    this.form = root.querySelector('#mqtt-form');
    this.form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.apply();
    });
  }

  field(name) {
    return this.form.elements.namedItem(name);
  }

  show(answer) {
    const settings = answer.mqtt ?? {};
    for (const key of TEXT_KEYS) this.field(key).value = settings[key] ?? '';
    for (const key of FLAG_KEYS) this.field(key).checked = Boolean(settings[key]);
    this.field('qos_positions').value = String(settings.qos_positions ?? 0);
    this.field('protocol').value = settings.protocol ?? '3.1.1';
    this.field('run_without_clients').checked = Boolean(answer.run_without_clients);
    this.showState(answer.connection);
  }

  showState(connection) {
    if (!connection) return;
    this.root.querySelector('#mqtt-state').textContent = connection.state;
    this.root.querySelector('#mqtt-error').textContent = connection.last_error ? `(${connection.last_error})` : '';
    const reports = connection.reports ?? {};
    this.root.querySelector('#mqtt-counts').textContent =
      `published ${connection.published}, dropped ${connection.dropped}, waiting ${connection.queued}; ` +
      `reports in ${reports.received ?? 0}, malformed ${reports.malformed ?? 0}`;
  }

  async load() {
    this.show(await call('GET'));
  }

  async refreshState() {
    try {
      this.showState((await call('GET')).connection);
    } catch {
      // The page shows the server's absence elsewhere; the next refresh tries again.
    }
  }

  async apply() {
    const result = this.root.querySelector('#mqtt-result');
    const body = { qos_positions: Number(this.field('qos_positions').value), protocol: this.field('protocol').value };
    for (const key of TEXT_KEYS) body[key] = this.field(key).value.trim();
    for (const key of FLAG_KEYS) body[key] = this.field(key).checked;
    body.run_without_clients = this.field('run_without_clients').checked;
    const button = this.root.querySelector('#mqtt-apply');
    button.disabled = true;
    try {
      this.show(await call('POST', body));
      result.textContent = 'Saved and applied.';
    } catch (error) {
      result.textContent = `Not applied: ${error.message}`;
    } finally {
      button.disabled = false;
    }
  }
}

const root = document.getElementById('mqtt-settings');
if (root) {
  const panel = new MqttSettings(root);
  panel.load().catch((error) => {
    root.querySelector('#mqtt-result').textContent = `MQTT settings unavailable: ${error.message}`;
  });
  setInterval(() => panel.refreshState(), STATE_MS);
}
