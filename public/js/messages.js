// The page's message strip: every server answer worth telling and every failure lands here as a
// readable line (announced to screen readers). Notes fade after a few seconds, errors after half
// a minute or when dismissed; the strip takes no room while it is empty.

const NOTE_LIFETIME_MS = 8000;
const ERROR_LIFETIME_MS = 30000;
const MAX_MESSAGES = 5;
const MAX_TEXT = 400;

let area = null;

let count = null;

export function initMessages(element) {
  area = element;
  area.hidden = true;
  count = document.createElement('span');
  count.className = 'message-count';
  count.hidden = true;
  count.setAttribute('aria-hidden', 'true');
  area.after(count);
}

// How many messages wait under the newest one (they open on hover or focus).
function showCount() {
  const n = area.children.length;
  area.hidden = n === 0;
  count.hidden = n < 2;
  count.textContent = `+${n - 1}`;
}

function remove(item) {
  item.remove();
  if (area) showCount();
}

function add(text, kind) {
  if (!area) {
    console[kind === 'error' ? 'error' : 'log'](text);
    return;
  }
  const item = document.createElement('div');
  item.className = `message message-${kind}`;
  item.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  const span = document.createElement('span');
  span.textContent = text.length > MAX_TEXT ? `${text.slice(0, MAX_TEXT)}…` : text;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'message-close';
  close.setAttribute('aria-label', 'Dismiss message');
  close.textContent = '×';
  close.addEventListener('click', () => remove(item));
  item.append(span, close);
  // Newest first; the strip's height is capped so a burst of messages never pushes the map away.
  area.prepend(item);
  area.scrollTop = 0;
  while (area.children.length > MAX_MESSAGES) area.lastElementChild.remove();
  showCount();
  setTimeout(() => remove(item), kind === 'error' ? ERROR_LIFETIME_MS : NOTE_LIFETIME_MS);
}

export const showInfo = (text) => add(text, 'info');
export const showWarning = (text) => add(text, 'warning');
export const showError = (text) => add(text, 'error');

export function errorText(error) {
  return error?.message || String(error);
}

// Runs `action` with `button` disabled; a failure is shown, never thrown.
export async function guarded(button, action) {
  if (button) button.disabled = true;
  try {
    return await action();
  } catch (error) {
    showError(errorText(error));
    return undefined;
  } finally {
    if (button) button.disabled = false;
  }
}

// A field's own error line (the element named by its aria-describedby), as the anchor forms do.
export function setFieldError(input, text) {
  const id = input.getAttribute('aria-describedby');
  const line = id ? document.getElementById(id) : null;
  if (line) line.textContent = text ?? '';
  input.setAttribute('aria-invalid', text ? 'true' : 'false');
}
