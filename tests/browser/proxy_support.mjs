// Test support for the site behind a reverse proxy: Debian's nginx configured from the shipped
// sample packaging/nginx/aoa-positioning.conf, with a self-signed certificate and a basic-auth
// password file made here by openssl, listening on a free port of 127.0.0.1 and run in the
// foreground as the current user with every file in a temporary folder. Ended by its pid.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { freeTcpPort, sourceDir, waitUntil } from './support.mjs';

export const SITE_NAME = 'aoa.test';
export const USER = 'planner';
export const PASSWORD = 'correct horse battery';
// The address nginx connects to the server from (the sample's proxy_bind).
export const PROXY_ADDRESS = '127.0.0.2';

const nginxProgram = process.env.AOA_NGINX ?? '/usr/sbin/nginx';

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`${program} ${args.join(' ')} failed: ${result.stderr}${result.error ?? ''}`);
  return result.stdout;
}

function siteConfig(folder, port, plainPort, upstreamPort) {
  let text = fs.readFileSync(path.join(sourceDir, 'packaging', 'nginx', 'aoa-positioning.conf'), 'utf8');
  const replacements = [
    ['listen 443 ssl;', `listen 127.0.0.1:${port} ssl;`],
    ['listen 80;', `listen 127.0.0.1:${plainPort};`],
    ['positions.example.org', SITE_NAME],
    ['/etc/ssl/certs/aoa-positioning.crt', path.join(folder, 'site.crt')],
    ['/etc/ssl/private/aoa-positioning.key', path.join(folder, 'site.key')],
    ['/etc/nginx/aoa-positioning.htpasswd', path.join(folder, 'htpasswd')],
    ['127.0.0.1:5000', `127.0.0.1:${upstreamPort}`],
  ];
  for (const [from, to] of replacements) {
    if (!text.includes(from)) throw new Error(`the nginx sample lacks '${from}'`);
    text = text.split(from).join(to);
  }
  return text;
}

function mainConfig(folder) {
  const lines = [];
  // Run as root, nginx would hand the workers to "nobody", who cannot read the folder.
  if (process.getuid?.() === 0) lines.push('user root;');
  lines.push('worker_processes 1;', 'events { worker_connections 256; }', 'http {');
  for (const temp of ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']) lines.push(`    ${temp}_temp_path ${path.join(folder, temp)};`);
  lines.push(`    access_log ${path.join(folder, 'access.log')};`);
  lines.push(`    include ${path.join(folder, 'site.conf')};`, '}');
  return `${lines.join('\n')}\n`;
}

function connects(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

export async function startNginx(upstreamPort) {
  if (!fs.existsSync(nginxProgram)) throw new Error(`nginx not found at ${nginxProgram}: run scripts/deps`);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'aoa-nginx-'));
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', `/CN=${SITE_NAME}`, '-addext', `subjectAltName=DNS:${SITE_NAME}`, '-keyout', path.join(folder, 'site.key'), '-out', path.join(folder, 'site.crt')]);
  const hash = run('openssl', ['passwd', '-6', PASSWORD]).trim();
  fs.writeFileSync(path.join(folder, 'htpasswd'), `${USER}:${hash}\n`);
  const port = await freeTcpPort();
  fs.writeFileSync(path.join(folder, 'site.conf'), siteConfig(folder, port, await freeTcpPort(), upstreamPort));
  fs.writeFileSync(path.join(folder, 'nginx.conf'), mainConfig(folder));
  const log = fs.openSync(path.join(folder, 'console.log'), 'a');
  const child = spawn(nginxProgram, ['-p', `${folder}/`, '-c', path.join(folder, 'nginx.conf'), '-g', `daemon off; pid ${path.join(folder, 'nginx.pid')}; error_log ${path.join(folder, 'error.log')};`], { stdio: ['ignore', log, log] });
  fs.closeSync(log);
  let exited = false;
  const ended = new Promise((resolve) => child.once('exit', () => {
    exited = true;
    resolve();
  }));
  const errors = () => ['error.log', 'console.log'].map((name) => (fs.existsSync(path.join(folder, name)) ? fs.readFileSync(path.join(folder, name), 'utf8') : '')).join('');
  const stop = async () => {
    if (!exited) {
      process.kill(child.pid, 'SIGTERM');
      await ended;
    }
    fs.rmSync(folder, { recursive: true, force: true });
  };
  try {
    await waitUntil(async () => exited || (await connects(port)), 30000, 'nginx to listen');
    if (exited) throw new Error(`nginx ended at start:\n${errors()}`);
  } catch (error) {
    await stop();
    throw error;
  }
  return { port, host: `${SITE_NAME}:${port}`, url: `https://${SITE_NAME}:${port}/`, errors, stop };
}
