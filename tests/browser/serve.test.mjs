// steerwell-sim serve in a real browser: Debian's Chromium, headless, driven by playwright-core.
// Environment (set by CMakeLists.txt): STEERWELL_SIM, STEERWELL_IMAGE (the shipped app's image),
// STEERWELL_TEST_OUT (a folder for the runs, the screenshot and the measurements).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { chromium } from 'playwright-core';

const sim = process.env.STEERWELL_SIM;
const image = process.env.STEERWELL_IMAGE;
const outRoot = process.env.STEERWELL_TEST_OUT;
const measured = {};
let browser;
const running = new Set();  // servers a failed test left behind are stopped at the end

before(async () => {
  fs.rmSync(outRoot, { recursive: true, force: true });
  fs.mkdirSync(outRoot, { recursive: true });
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
                '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // playwright-core starts it headless with a fresh user-data-dir of its own.
  browser = await chromium.launch({ executablePath, args, headless: true });
});

after(async () => {
  for (const proc of running) proc.kill('SIGKILL');
  await browser?.close();
  fs.writeFileSync(path.join(outRoot, 'measurements.json'), JSON.stringify(measured, null, 2) + '\n');
  console.log('measured:', JSON.stringify(measured));
});

// Starts the server on a free port; resolves once it prints its address.
function serve(name, ...extra) {
  const out = path.join(outRoot, name);
  const proc = spawn(sim, ['serve', image, '--out', out, ...extra], { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { proc, out, console: '', exited: new Promise((r) => proc.on('exit', (code) => r(code))) };
  running.add(proc);
  proc.on('exit', () => running.delete(proc));
  proc.stderr.on('data', (d) => { server.console += d; });
  return new Promise((resolve, reject) => {
    let text = '';
    proc.stdout.on('data', (d) => {
      text += d;
      const m = text.match(/at (http:\/\/127\.0\.0\.1:(\d+)\/)/);
      if (m) resolve(Object.assign(server, { url: m[1], port: Number(m[2]) }));
    });
    proc.on('exit', (code) => reject(new Error(`serve exited with ${code}: ${server.console}`)));
  });
}

async function stop(server) {
  server.proc.kill('SIGINT');
  return server.exited;
}

async function openPage(server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.steerwellStats.states > 0);  // the first state is in
  return page;
}

const text = (page, id) => page.locator('#' + id).textContent();
const waitText = (page, id, want, timeout = 5000) =>
  page.waitForFunction(([i, w]) => document.getElementById(i).textContent === w, [id, want], { timeout });

// A PNG file's pixels as RGBA bytes, decoded outside the browser (Pillow).
function pngRgba(file) {
  return execFileSync('/usr/bin/python3', ['-c',
    'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).convert("RGBA").tobytes())',
    file], { maxBuffer: 1 << 24 });
}

// The remote canvas's pixels together with the number of the frame it shows, in one turn.
const remoteCanvas = (page) => page.evaluate(() => {
  const c = document.getElementById('remote');
  const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { frame: window.steerwellStats.remoteFrame, width: c.width, height: c.height, pixels: btoa(binary) };
}).then((r) => ({ ...r, pixels: Buffer.from(r.pixels, 'base64') }));

test('the page shows the title frames the run writes, and the log tail', async () => {
  // A 500th of real time: the title's frames, about a millisecond apart, stay on screen 0.6 s each.
  const server = await serve('title', '--paused', '--speed', '0.002');
  const page = await openPage(server);
  await page.click('#pause');  // it says resume while paused
  const seen = new Set();
  while (seen.size < 4) {
    await page.waitForFunction((n) => window.steerwellStats.remoteFrame > n, Math.max(0, ...seen), { timeout: 10000 });
    const shown = await remoteCanvas(page);
    if (shown.frame === 3) {
      await page.click('#pause');
      await waitText(page, 'pause', 'resume');  // the page says it is paused
      await page.screenshot({ path: path.join(outRoot, 'serve-page.png') });
      await page.click('#pause');
    }
    const want = pngRgba(path.join(server.out, 'remote', `frame-${String(shown.frame).padStart(4, '0')}.png`));
    assert.equal(shown.width * shown.height * 4, want.length, `frame ${shown.frame}: size`);
    let differ = 0;
    for (let i = 0; i < want.length; ++i) differ += shown.pixels[i] !== want[i];
    assert.equal(differ, 0, `frame ${shown.frame}: canvas bytes that differ from the run's picture`);
    seen.add(shown.frame);
  }
  assert.deepEqual([...seen].sort(), [1, 2, 3, 4]);
  await page.waitForFunction(() => document.getElementById('log').textContent.includes('    Send took 1 '));
  assert.equal(await stop(server), 0);
});

test('keys drive the motors and the lamp; the recorded session replays to the same final state', async () => {
  const record = path.join(outRoot, 'drive', 'session.yaml');
  const server = await serve('drive', '--record', record);
  const page = await openPage(server);
  await page.evaluate(() => {
    // When the key went down, and when the page first showed the motors at 10000 after that.
    window.latency = { down: 0, seen: 0 };
    document.addEventListener('keydown', (e) => {
      if (e.code === 'ArrowUp' && !e.repeat) window.latency = { down: performance.now(), seen: 0 };
    }, { capture: true });
    new MutationObserver(() => {
      const l = window.latency;
      if (l.down && !l.seen && document.getElementById('motor-left').textContent === '10000' &&
          document.getElementById('motor-right').textContent === '10000') l.seen = performance.now();
    }).observe(document.getElementById('motor-right'), { childList: true, characterData: true, subtree: true });
  });
  // The page's frame rate: states shown per second over two seconds with no input.
  const count = () => page.evaluate(() => ({ states: window.steerwellStats.states, at: performance.now() }));
  const quiet = await count();
  await page.waitForTimeout(2000);
  const quietEnd = await count();
  measured.page_states_per_second = (quietEnd.states - quiet.states) * 1000 / (quietEnd.at - quiet.at);
  const latencies = [];
  for (let i = 0; i < 5; ++i) {
    await page.keyboard.down('ArrowUp');
    await waitText(page, 'motor-left', '10000');
    await waitText(page, 'motor-right', '10000');
    await page.waitForFunction(() => window.latency.seen > 0);
    latencies.push(await page.evaluate(() => window.latency.seen - window.latency.down));
    await page.keyboard.up('ArrowUp');
    await waitText(page, 'motor-left', '0');
    await waitText(page, 'motor-right', '0');
  }
  await page.keyboard.down('ArrowRight');
  await waitText(page, 'motor-left', '8000');
  await waitText(page, 'motor-right', '-8000');
  await page.keyboard.up('ArrowRight');
  await waitText(page, 'motor-left', '0');
  // Held, the lamp key is reported on every pass of the app: the lamp goes over and back.
  await page.keyboard.down('l');
  await waitText(page, 'lamp', 'on');
  await waitText(page, 'lamp', 'off');
  await page.keyboard.up('l');
  await page.waitForTimeout(300);  // the key is up: nothing changes any more
  const final = { left: await text(page, 'motor-left'), right: await text(page, 'motor-right'),
                  lamp: await text(page, 'lamp'), led: await text(page, 'led') };
  latencies.sort((a, b) => a - b);
  measured.key_to_motor_ms = { median: latencies[2], min: latencies[0], max: latencies[4] };
  assert.equal(await stop(server), 0);
  assert.match(server.console, /recorded the session in/);

  const recording = fs.readFileSync(record, 'utf8');
  assert.match(recording, /- hold: 32/);
  assert.match(recording, /- release: 4/);
  const replay = path.join(outRoot, 'replay');
  execFileSync(sim, ['run', image, '--scenario', record, '--out', replay, '--quiet']);  // throws unless status 0
  const summary = JSON.parse(fs.readFileSync(path.join(replay, 'summary.json'), 'utf8'));
  assert.deepEqual(
    { left: String(summary.motors.left), right: String(summary.motors.right), lamp: summary.lamp.on ? 'on' : 'off',
      led: summary.led ? 'on' : 'off' }, final);
});

test('pause stops virtual time, single frame advances one slice, resume goes on', async () => {
  const server = await serve('pause');
  const page = await openPage(server);
  await page.waitForFunction(() => window.steerwellStats.timeNs > 100e6);
  await page.click('#pause');
  await waitText(page, 'pause', 'resume');
  const t0 = await page.evaluate(() => window.steerwellStats.timeNs);
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.steerwellStats.timeNs), t0);
  await page.click('#step');
  await page.waitForFunction((t) => window.steerwellStats.timeNs > t, t0);
  const t1 = await page.evaluate(() => window.steerwellStats.timeNs);
  // A slice ends at the first point the engine can pause at after 1/60 s: a few instructions later.
  assert.ok(t1 - t0 >= 16666667 && t1 - t0 < 16666667 + 1e6, `single frame advanced ${t1 - t0} ns`);
  await page.click('#pause');
  await page.waitForFunction((t) => window.steerwellStats.timeNs > t + 100e6, t1);
  assert.equal(await stop(server), 0);
});

// A raw upgrade request, as any program could send it; resolves with the HTTP status.
function upgrade(port, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ port, host: '127.0.0.1', path: '/session', headers: {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==', ...headers } });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(101); });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

test('only the page\'s own origin connects, and only one page controls', async () => {
  const server = await serve('origin');
  const own = `127.0.0.1:${server.port}`;
  assert.equal(await upgrade(server.port, { Origin: 'http://evil.example', Host: own }), 403);
  assert.equal(await upgrade(server.port, { Host: own }), 403);  // no Origin at all
  assert.equal(await upgrade(server.port, { Origin: 'http://evil.example', Host: 'evil.example' }), 403);
  assert.equal(await upgrade(server.port, { Origin: `http://${own}`, Host: own }), 101);

  // A page of another site on this machine tries to reach the server from the browser.
  const other = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<script>const ws = new WebSocket('ws://${own}/session');
      ws.onopen = () => { document.title = 'open'; }; ws.onclose = () => { document.title = 'refused'; };</script>`);
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const evil = await (await browser.newContext()).newPage();
  await evil.goto(`http://localhost:${other.address().port}/`);
  await evil.waitForFunction(() => document.title !== '');
  assert.equal(await evil.title(), 'refused');
  other.close();

  const first = await openPage(server);
  const second = await openPage(server);
  assert.equal(await text(first, 'role'), 'you control the robot');
  assert.equal(await text(second, 'role'), 'watching (another page controls)');
  // The watcher's keyboard reaches no key: its buttons are off, its messages would be ignored.
  await second.keyboard.down('ArrowUp');
  await second.waitForTimeout(300);
  assert.equal(await text(second, 'motor-left'), '0');
  await second.keyboard.up('ArrowUp');
  // The controller leaves: the watcher takes over.
  await first.close();
  await waitText(second, 'role', 'you control the robot');
  await second.keyboard.down('ArrowUp');
  await waitText(second, 'motor-left', '10000');
  await second.keyboard.up('ArrowUp');
  assert.equal(await stop(server), 0);
  assert.match(server.console, /refused a WebSocket from .*origin "http:\/\/evil\.example"/);
});

test('malformed messages are ignored with one console line each; the run goes on', async () => {
  const server = await serve('malformed');
  const context = await browser.newContext();
  // The page's own socket, so the messages come from the controlling page.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = function (...a) { const ws = new Native(...a); window.pageSocket = ws; return ws; };
    window.WebSocket.prototype = Native.prototype;
    Object.assign(window.WebSocket, { OPEN: Native.OPEN, CLOSED: Native.CLOSED });
  });
  const page = await context.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => window.steerwellStats.states > 0);
  const bad = ['not json', '[1, 2]', '"key"', '{"key": "up", "down": true}', '{"type": "launch"}',
               '{"type": "key", "key": "up", "down": "yes"}', '{"type": "key", "key": "fire", "down": true}',
               '{"type": "key", "key": "up", "down": true, "also": 1}', '{"type": "speed", "value": 1e9}',
               '{"type": "camera", "source": 7}', '{"type": "pause", "now": true}'];
  const t0 = await page.evaluate(() => window.steerwellStats.timeNs);
  await page.evaluate((messages) => { for (const m of messages) window.pageSocket.send(m); }, bad);
  await page.waitForFunction((t) => window.steerwellStats.timeNs > t + 200e6, t0);
  assert.equal(await text(page, 'motor-left'), '0');
  assert.equal(await text(page, 'connection'), 'connected');
  await page.keyboard.down('ArrowUp');  // a good message still acts
  await waitText(page, 'motor-left', '10000');
  await page.keyboard.up('ArrowUp');
  assert.equal(await stop(server), 0);
  const ignored = server.console.split('\n').filter((l) => l.startsWith('serve: ignored a message from page'));
  assert.equal(ignored.length, bad.length, server.console);
});
