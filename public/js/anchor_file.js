// The anchor configuration as a JSON file: exported from the server's list, imported back onto
// the anchors of the list (matched by MAC). A file entry is checked as the card form checks it;
// entries for anchors that are not in the list, or that do not pass, are named and left out.
//
// File: {"format": "aoa-anchor-configuration", "version": 1, "exported": "<ISO time>",
//        "floor_plan_size": {"x": 6, "y": 6}, "anchors": [{"mac": "...", "config": {...}}]}

import { confirmAction } from './confirm_dialog.js';
import { showInfo, showWarning } from './messages.js';
import { store } from './store.js';
import { ANCHOR_FIELDS, validateAnchorForm } from './validation.js';

export const FILE_FORMAT = 'aoa-anchor-configuration';
export const FILE_NAME = 'anchor_configuration.json';
const MAX_FILE_BYTES = 1024 * 1024;

export function anchorFileContent(anchors, plan, now = new Date()) {
  return {
    format: FILE_FORMAT,
    version: 1,
    exported: now.toISOString(),
    floor_plan_size: { x: plan.sizeX, y: plan.sizeY },
    anchors: anchors.filter((a) => a.config).map((a) => ({ mac: a.mac, config: a.config })),
  };
}

// The entries of a file's text that can be applied to `anchors` on `plan`:
// {apply: [{mac, config}], problems: [text]}. Throws an Error for a file that is not ours.
export function readAnchorFile(text, anchors, plan) {
  let content;
  try {
    content = JSON.parse(text);
  } catch {
    throw new Error('The file is not JSON');
  }
  if (!content || content.format !== FILE_FORMAT || !Array.isArray(content.anchors)) {
    throw new Error(`The file is not an exported anchor configuration (no "format": "${FILE_FORMAT}" with an "anchors" list)`);
  }
  const known = new Set(anchors.map((a) => a.mac));
  const apply = [];
  const problems = [];
  const seen = new Set();
  for (const entry of content.anchors) {
    const mac = typeof entry?.mac === 'string' ? entry.mac : null;
    if (!mac || !entry.config || typeof entry.config !== 'object') {
      problems.push('An entry without "mac" and "config" was left out');
      continue;
    }
    if (seen.has(mac)) {
      problems.push(`Anchor ${mac} appears twice; only its first entry is used`);
      continue;
    }
    seen.add(mac);
    if (!known.has(mac)) {
      problems.push(`Anchor ${mac} is not in the server's list (scan first); left out`);
      continue;
    }
    const values = Object.fromEntries(ANCHOR_FIELDS.map((f) => [f.key, entry.config[f.key] === undefined ? '' : String(entry.config[f.key])]));
    const { config, errors } = validateAnchorForm(values, plan);
    const bad = Object.values(errors);
    if (bad.length) {
      problems.push(`Anchor ${mac} left out: ${bad.join('; ')}`);
      continue;
    }
    apply.push({ mac, config });
  }
  return { apply, problems };
}

export function exportAnchors() {
  const content = anchorFileContent(store.anchors, store.plan);
  if (content.anchors.length === 0) throw new Error('No anchor is configured yet: there is nothing to export');
  const blob = new Blob([`${JSON.stringify(content, null, 2)}\n`], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = FILE_NAME;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  showInfo(`Exported ${content.anchors.length} anchor configuration(s) to ${FILE_NAME}`);
}

// `save(mac, config)`: stores one anchor's configuration at the server (throws on failure).
export async function importAnchors(file, { dialog, save }) {
  if (file.size > MAX_FILE_BYTES) throw new Error('The file is larger than 1 MiB: not an anchor configuration');
  const { apply, problems } = readAnchorFile(await file.text(), store.anchors, store.plan);
  for (const problem of problems) showWarning(problem);
  if (apply.length === 0) throw new Error(`Nothing imported from ${file.name}: no entry fits an anchor of the list`);
  const yes = await confirmAction(dialog, {
    title: 'Import the anchor configuration?',
    text: `${apply.length} anchor(s) of the list get the placement from ${file.name}; their current placement is replaced.`,
    confirmLabel: 'Import',
  });
  if (!yes) return;
  const failed = [];
  for (const { mac, config } of apply) {
    try {
      await save(mac, config);
    } catch (error) {
      failed.push(`${mac} (${error.message})`);
    }
  }
  if (failed.length) throw new Error(`Imported ${apply.length - failed.length} of ${apply.length} anchor(s); not saved: ${failed.join(', ')}`);
  showInfo(`Imported the configuration of ${apply.length} anchor(s) from ${file.name}`);
}
