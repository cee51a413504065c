// The page's message strip: every server answer worth telling and every failure lands here as a
// readable line (announced to screen readers). Errors stay until dismissed; notes fade away.

const NOTE_LIFETIME_MS = 8000;
const MAX_MESSAGES = 12;

let area = null;

export function initMessages(element) {
  area = element;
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
  span.textContent = text;
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'message-close';
  close.setAttribute('aria-label', 'Dismiss message');
  close.textContent = '×';
  close.addEventListener('click', () => item.remove());
  item.append(span, close);
  // Newest first, in a strip of fixed height, so a message never moves the map.
  area.prepend(item);
  area.scrollTop = 0;
  while (area.children.length > MAX_MESSAGES) area.lastElementChild.remove();
  if (kind !== 'error') setTimeout(() => item.remove(), NOTE_LIFETIME_MS);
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
