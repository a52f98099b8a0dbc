// Drives headless Chromium over the DevTools protocol: downloads one URL into
// a folder, the way a user's click would, and waits until the browser says
// the download finished and the browser has ended.
//   node --experimental-websocket download.mjs <chromium> <url> <folder> <profile>
import { spawn } from 'node:child_process';

const [browserPath, url, folder, profile] = process.argv.slice(2);
const browser = spawn(browserPath, [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
  `--user-data-dir=${profile}`, '--remote-debugging-port=0', 'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe'] });

let browserLog = '';
let closing = false;
const browserEnded = new Promise((resolve) => browser.on('exit', resolve));
// The browser never outlives this client, whatever ends it.
const fail = (why) => {
  console.error(`${why}\n--- browser output:\n${browserLog}`);
  browser.kill();
  process.exit(1);
};
setTimeout(() => fail('timed out'), 60000).unref();
process.on('SIGTERM', () => fail('ended by SIGTERM'));
browserEnded.then(() => { if (!closing) fail('browser ended early'); });

const endpoint = await new Promise((resolve) => {
  browser.stderr.on('data', (chunk) => {
    browserLog += chunk;
    const found = browserLog.match(/DevTools listening on (ws:\/\/\S+)/);
    if (found) resolve(found[1]);
  });
});

const socket = new WebSocket(endpoint);
socket.addEventListener('close', () => { if (!closing) fail('the DevTools connection closed'); });
await new Promise((resolve) => socket.addEventListener('open', resolve));
let nextId = 1;
const pending = new Map();
// Subscribed before the download can start, so its last event cannot be missed.
const finished = new Promise((resolve) => {
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.id && pending.has(message.id)) {
      const { ok, ko } = pending.get(message.id);
      pending.delete(message.id);
      message.error ? ko(new Error(JSON.stringify(message.error))) : ok(message.result);
    } else if (message.method === 'Browser.downloadProgress') {
      if (message.params.state === 'completed') resolve('completed');
      if (message.params.state === 'canceled') resolve('canceled');
    }
  });
});
const send = (method, params = {}) => new Promise((ok, ko) => {
  const id = nextId++;
  pending.set(id, { ok, ko });
  socket.send(JSON.stringify({ id, method, params }));
});

await send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, eventsEnabled: true });
await send('Target.createTarget', { url });
const state = await finished;
console.log(`download ${state}`);
// The browser may end before it answers; its end is what is waited for.
closing = true;
send('Browser.close').catch(() => {});
await browserEnded;
process.exit(state === 'completed' ? 0 : 1);
