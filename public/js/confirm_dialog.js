// A modal yes/no question in the page's own <dialog>, so it can be answered with the keyboard and
// read by a screen reader. Resolves true only when the user confirms.

export function confirmAction(dialog, { title, text, confirmLabel = 'Confirm' }) {
  dialog.querySelector('.dialog-title').textContent = title;
  dialog.querySelector('.dialog-text').textContent = text;
  const confirmButton = dialog.querySelector('.dialog-confirm');
  confirmButton.textContent = confirmLabel;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue === 'confirm'), { once: true });
    dialog.showModal();
    dialog.querySelector('.dialog-cancel').focus();
  });
}
