// Test support: the real `server` in a temporary working folder (a copy of floor_plans/, a link
// to public/) on a free port, the simulator `anchorsim` sending UDP reports to 127.0.0.1, and a
// headless Debian Chromium driven by playwright-core. Everything started here is ended by its pid.

import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.AOA_SOURCE_DIR ?? path.resolve(here, '..', '..');
export const serverBinary = process.env.AOA_SERVER_BINARY ?? '';
export const anchorsimBinary = process.env.AOA_ANCHORSIM_BINARY ?? '';
export const artifactsDir = process.env.AOA_BROWSER_ARTIFACTS ?? path.join(os.tmpdir(), 'aoa-browser-artifacts');

// Polls `condition` until it yields a truthy value or `timeoutMs` passes.
// The simulated tag, the simulator's four anchors and where they stand on the 6 m x 6 m demo plan,
// and the time-out of the slow steps (a server start, a tag appearing).
export const TAG = 'FACE00000001';
export const SIMULATED_ANCHORS = [
  { mac: '02:F1:A7:91:01:02', x: 0, y: 0, azimuthAngle: 45 },
  { mac: '02:F1:A7:92:02:02', x: 6, y: 0, azimuthAngle: 135 },
  { mac: '02:F1:A7:93:03:02', x: 0, y: 6, azimuthAngle: 315 },
  { mac: '02:F1:A7:94:04:02', x: 6, y: 6, azimuthAngle: 225 },
];
export const LONG = 60000;

export async function waitUntil(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await condition();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? ` (last error: ${last.message})` : ''}`);
}

export function freeTcpPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export function freeUdpPort() {
  return new Promise((resolve, reject) => {
    const probe = dgram.createSocket('udp4');
    probe.once('error', reject);
    probe.bind(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function endProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve();
      return;
    }
    child.once('exit', () => resolve());
    process.kill(child.pid, 'SIGKILL');
  });
}

async function answersTime(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/time`, { signal: AbortSignal.timeout(2000) });
    return response.ok;
  } catch {
    return false;
  }
}

// `options.config`: written as "config.json" before the start; `options.port`: the port to serve
// on instead of a free one.
export async function startServer(options = {}) {
  if (!serverBinary || !fs.existsSync(serverBinary)) throw new Error(`server binary not found: '${serverBinary}' (set AOA_SERVER_BINARY)`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'aoa-browser-'));
  // Two levels down, so the server's upward search for the interface folder stays inside root.
  const work = path.join(root, 'run', 'server');
  fs.mkdirSync(work, { recursive: true });
  fs.cpSync(path.join(sourceDir, 'floor_plans'), path.join(work, 'floor_plans'), { recursive: true });
  fs.symlinkSync(path.join(sourceDir, 'public'), path.join(work, 'public'), 'dir');
  if (options.config) fs.writeFileSync(path.join(work, 'config.json'), JSON.stringify(options.config));

  for (let attempt = 0; ; attempt += 1) {
    const port = options.port ?? (await freeTcpPort());
    const log = fs.openSync(path.join(root, 'server.log'), 'a');
    const child = spawn(serverBinary, [], {
      cwd: work,
      env: { ...process.env, AOA_SERVER_PORT: String(port) },
      stdio: ['ignore', log, log],
    });
    fs.closeSync(log);
    let exited = false;
    child.once('exit', () => {
      exited = true;
    });
    const serving = await waitUntil(async () => exited || (await answersTime(port)), 30000, 'the server to answer').catch(() => false);
    const logText = () => fs.readFileSync(path.join(root, 'server.log'), 'utf8');
    if (serving && !exited) {
      return {
        port,
        url: `http://127.0.0.1:${port}/`,
        folder: work,
        log: logText,
        async stop() {
          await endProcess(child);
          fs.rmSync(root, { recursive: true, force: true });
        },
      };
    }
    await endProcess(child);
    if (!logText().includes('Unable to serve on') || attempt === 4) {
      const text = logText();
      fs.rmSync(root, { recursive: true, force: true });
      throw new Error(`the server did not start; its log:\n${text}`);
    }
  }
}

// `extraArgs`: further simulator options (after the link arguments).
export async function startAnchorsim(udpPort, extraArgs = []) {
  if (!anchorsimBinary || !fs.existsSync(anchorsimBinary)) throw new Error(`anchorsim binary not found: '${anchorsimBinary}' (set AOA_ANCHORSIM_BINARY)`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'aoa-browser-sim-'));
  const log = fs.openSync(path.join(folder, 'console.log'), 'a');
  const child = spawn(anchorsimBinary, ['UDP', String(udpPort), '--host', '127.0.0.1', ...extraArgs], { cwd: folder, stdio: ['ignore', log, log] });
  fs.closeSync(log);
  return {
    // For pausing the simulator (SIGSTOP / SIGCONT) while it runs.
    pid: child.pid,
    log: () => fs.readFileSync(path.join(folder, 'console.log'), 'utf8'),
    // One of the files it writes in its folder ("anchorsim.log"), or '' while there is none.
    file: (name) => (fs.existsSync(path.join(folder, name)) ? fs.readFileSync(path.join(folder, name), 'utf8') : ''),
    async stop() {
      await endProcess(child);
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
}

// `extraArgs`: further Chromium switches.
export async function launchBrowser(extraArgs = []) {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    throw new Error('playwright-core is missing: run scripts/deps (npm ci in tests/browser)');
  }
  const executablePath = process.env.AOA_CHROMIUM ?? '/usr/bin/chromium';
  if (!fs.existsSync(executablePath)) throw new Error(`Chromium not found at ${executablePath}: run scripts/deps`);
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  args.push(...extraArgs);
  // launch() gives the browser a new empty profile folder of its own.
  return chromium.launch({ executablePath, headless: true, args });
}
