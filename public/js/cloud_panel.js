// The cloud panel: register a customer or log in with the cloud positioning service through the
// server, pick a building, set up the connected anchors, upload a building model that places them
// and start positioning. Every answer of the server is added to the panel's log as it comes.

import * as api from './api.js';
import { errorText, showError } from './messages.js';

function formObject(form) {
  const data = {};
  for (const [key, value] of new FormData(form)) data[key] = typeof value === 'string' ? value.trim() : value;
  return data;
}

function buildingName(building, index) {
  const name = building?.name ?? building?.buildingName ?? building?.title;
  const id = building?.buildingId ?? building?.id;
  if (name && id !== undefined) return `${name} (${id})`;
  return name ?? (id !== undefined ? `Building ${id}` : `Building ${index + 1}`);
}

export class CloudPanel {
  constructor(root) {
    this.root = root;
    this.$ = (selector) => root.querySelector(selector);
    this.buildings = [];
    this.log = this.$('#cloud-log');

    this.$('#cloud-login-form').addEventListener('submit', (e) => {
      e.preventDefault();
      this.act(e.submitter, 'Log in', async () => {
        const answer = await api.cloudLogin(formObject(e.currentTarget));
        this.$('#cloud-login-form').reset();
        await this.refresh();
        return answer.message;
      });
    });
    this.$('#cloud-register-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const form = e.currentTarget;
      if (form.elements.password.value !== form.elements.password2.value) {
        this.note('Register', 'The two passwords differ', true);
        return;
      }
      this.act(e.submitter, 'Register', async () => {
        const data = formObject(form);
        delete data.password2;
        const answer = await api.cloudRegister(data);
        form.reset();
        await this.refresh();
        return answer.message;
      });
    });
    this.$('#cloud-refresh').addEventListener('click', (e) => this.act(e.currentTarget, 'Status', () => this.refresh()));
    this.$('#cloud-buildings').addEventListener('click', (e) => this.act(e.currentTarget, 'Buildings', () => this.loadBuildings()));
    this.$('#cloud-anchors').addEventListener('click', (e) =>
      this.act(e.currentTarget, 'Set up anchors', async () => {
        const answer = await api.cloudAnchors();
        this.$('#cloud-anchor-count').textContent = String(answer.nbrAnchors ?? 0);
        return `${answer.nbrAnchors ?? 0} anchor(s) connected`;
      }),
    );
    this.$('#cloud-upload-model').addEventListener('click', (e) =>
      this.act(e.currentTarget, 'Upload building model', async () => (await api.cloudUploadModel(this.selected())).message),
    );
    this.$('#cloud-run').addEventListener('click', (e) =>
      this.act(e.currentTarget, 'Run', async () => (await api.cloudRun(this.selected())).message),
    );
  }

  note(what, text, isError = false) {
    const item = document.createElement('li');
    item.className = isError ? 'error-text' : '';
    item.textContent = `${new Date().toLocaleTimeString()} ${what}: ${text}`;
    this.log.prepend(item);
    while (this.log.children.length > 30) this.log.lastElementChild.remove();
  }

  async act(button, what, action) {
    if (button) button.disabled = true;
    this.note(what, 'waiting for the server…');
    try {
      const message = await action();
      this.note(what, message ?? 'done');
    } catch (error) {
      this.note(what, errorText(error), true);
      showError(`${what}: ${errorText(error)}`);
    } finally {
      if (button) button.disabled = false;
    }
  }

  selected() {
    const index = Number(this.$('#cloud-building-select').value);
    const building = this.buildings[index];
    if (!building) throw new Error('Choose a building first (log in, then list the buildings)');
    return building;
  }

  showBuildings(list) {
    this.buildings = Array.isArray(list) ? list : [];
    const select = this.$('#cloud-building-select');
    const options = this.buildings.map((b, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = buildingName(b, i);
      return option;
    });
    select.replaceChildren(...options);
    select.disabled = options.length === 0;
    this.$('#cloud-building-count').textContent = String(this.buildings.length);
  }

  async refresh() {
    const state = await api.cloudSetup();
    this.$('#cloud-logged-in').textContent = state.isLoggedin ? 'yes' : 'no';
    this.$('#cloud-anchor-count').textContent = String(state.nbrAnchors ?? 0);
    this.showBuildings(state.buildings);
    return state.isLoggedin ? `logged in, ${this.buildings.length} building(s)` : 'not logged in';
  }

  async loadBuildings() {
    const list = await api.cloudBuildings();
    this.showBuildings(list);
    return `${this.buildings.length} building(s)`;
  }

  // On first showing: the state, quietly when the cloud endpoints are not there.
  async load() {
    try {
      await this.refresh();
    } catch (error) {
      this.note('Status', errorText(error), true);
    }
  }
}
