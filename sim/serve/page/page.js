// The page of `steerwell-sim serve`: shows what the server sends and sends the person's input.
// It draws nothing of its own: the two pictures are the PNG files the run makes, drawn unscaled
// into their canvases (the CSS enlarges them without smoothing).
'use strict';

const $ = (id) => document.getElementById(id);
// Keyboard map (docs/serve.md): the remote's keys, the push button, pause and single frame.
const keyboard = {
  ArrowUp: 'up', KeyW: 'up', ArrowDown: 'down', KeyS: 'down',
  ArrowLeft: 'left', KeyA: 'left', ArrowRight: 'right', KeyD: 'right', KeyL: 'lamp',
};
const held = new Set();      // remote keys this page holds
let button = false;
let socket = null;
let role = 'watch';
let state = null;

// What the page reached, for the person and for the browser tests.
const stats = { states: 0, timeNs: 0, remotePictures: 0, cameraPictures: 0, remoteFrame: 0, cameraFrame: 0, started: performance.now(),
                statesPerSecond: 0, lastSecond: { at: performance.now(), states: 0 } };
window.steerwellStats = stats;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN && role === 'control') socket.send(JSON.stringify(message));
}

function setKey(name, down) {
  if (held.has(name) === down) return;
  if (down) held.add(name); else held.delete(name);
  document.querySelector(`[data-key="${name}"]`)?.classList.toggle('held', down);
  send({ type: 'key', key: name, down });
}

function setButton(down) {
  if (button === down) return;
  button = down;
  $('push-button').classList.toggle('held', down);
  send({ type: 'button', down });
}

function releaseAll() {
  for (const name of [...held]) setKey(name, false);
  setButton(false);
}

async function showPicture(canvas, blob) {
  const bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  if (canvas.width !== bitmap.width || canvas.height !== bitmap.height) {
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
  }
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
}

function hex(n) { return '0x' + n.toString(16).toUpperCase().padStart(2, '0'); }

function light(el, on) {
  el.textContent = on ? 'on' : 'off';
  el.classList.toggle('on', on);
}

function showState(s) {
  state = s;
  stats.states++;
  stats.timeNs = s.time_ns;
  const now = performance.now();
  if (now - stats.lastSecond.at >= 1000) {
    stats.statesPerSecond = (stats.states - stats.lastSecond.states) * 1000 / (now - stats.lastSecond.at);
    stats.lastSecond = { at: now, states: stats.states };
  }
  $('vtime').textContent = (s.time_ns / 1e9).toFixed(3) + ' s';
  $('speed').textContent = s.speed;
  $('engine').textContent = `${s.engine} engine`;
  if (document.activeElement !== $('speed-input')) $('speed-input').value = String(s.speed);
  $('run-state').textContent = s.ended ? `ended: ${s.stop}${s.message ? ', ' + s.message : ''}`
                             : s.paused ? 'paused' : s.behind ? 'running (cannot keep up)' : 'running';
  $('pause').textContent = s.paused ? 'resume' : 'pause';
  $('motors-open').textContent = s.motors.open ? 'open' : 'closed';
  $('motor-left').textContent = s.motors.left;
  $('motor-right').textContent = s.motors.right;
  $('control-word').textContent = hex(s.motors.control);
  light($('lamp'), s.lamp.on);
  light($('led'), s.led);
  $('keys-held').textContent = s.keys ? String(s.keys) : 'none';
  const f = s.frames;
  $('frames').textContent = `${f.sent} sent, ${f.shown} shown, ${f.refused} refused, ${f.lost} lost`;
  $('camera-frame').textContent = s.camera.frame ? `frame ${s.camera.frame}` : 'no frame yet';
  $('camera-source').value = String(s.camera.source);
  $('log-count').textContent = `(${s.log_lines} lines, the last ${s.log_tail.length})`;
  const log = $('log');
  const text = s.log_tail.join('\n');
  if (log.textContent !== text) {
    log.textContent = text;
    log.scrollTop = log.scrollHeight;
  }
}

function hello(h) {
  role = h.role;
  $('role').textContent = role === 'control' ? 'you control the robot' : 'watching (another page controls)';
  $('role').className = 'badge ' + (role === 'control' ? 'ok' : '');
  for (const b of document.querySelectorAll('button, input, select')) b.disabled = role !== 'control';
  const select = $('camera-source');
  select.replaceChildren(...h.cameras.map((name, i) => new Option(name, String(i))));
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/session`);
  socket.binaryType = 'blob';
  socket.onopen = () => { $('connection').textContent = 'connected'; $('connection').className = 'badge ok'; };
  socket.onclose = () => {
    $('connection').textContent = 'disconnected (the server stopped)';
    $('connection').className = 'badge bad';
    for (const b of document.querySelectorAll('button, input, select')) b.disabled = true;
  };
  // One message after the other: a picture still decoding is never overtaken by the next.
  let queue = Promise.resolve();
  socket.onmessage = (event) => { queue = queue.then(() => handle(event)).catch(() => {}); };
}

async function handle(event) {
  if (typeof event.data === 'string') {
    const m = JSON.parse(event.data);
    if (m.type === 'hello') hello(m);
    else if (m.type === 'state') showState(m);
    return;
  }
  // R or C, the picture's number, a newline, the PNG.
  const head = new Uint8Array(await event.data.slice(0, 24).arrayBuffer());
  const end = head.indexOf(10);
  if (end < 2) return;
  const number = Number(new TextDecoder().decode(head.subarray(1, end)));
  const png = event.data.slice(end + 1, event.data.size, 'image/png');
  if (head[0] === 0x52) {
    await showPicture($('remote'), png);
    stats.remotePictures++;
    stats.remoteFrame = number;
    $('remote-frame').textContent = `frame ${number}`;
  } else if (head[0] === 0x43) {
    await showPicture($('camera'), png);
    stats.cameraPictures++;
    stats.cameraFrame = number;
  }
}

document.addEventListener('keydown', (e) => {
  if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
  if (keyboard[e.code]) { e.preventDefault(); if (!e.repeat) setKey(keyboard[e.code], true); }
  else if (e.code === 'Space') { e.preventDefault(); setButton(true); }
  else if (e.code === 'KeyP' && !e.repeat) send({ type: state && state.paused ? 'resume' : 'pause' });
  else if (e.code === 'KeyN' && !e.repeat) send({ type: 'step' });
});
document.addEventListener('keyup', (e) => {
  if (keyboard[e.code]) setKey(keyboard[e.code], false);
  else if (e.code === 'Space') setButton(false);
});
// A key held when the page loses the keyboard would stay held on the robot.
window.addEventListener('blur', releaseAll);

for (const b of document.querySelectorAll('[data-key]')) {
  b.addEventListener('pointerdown', () => setKey(b.dataset.key, true));
  for (const ev of ['pointerup', 'pointerleave']) b.addEventListener(ev, () => setKey(b.dataset.key, false));
}
$('push-button').addEventListener('pointerdown', () => setButton(true));
for (const ev of ['pointerup', 'pointerleave']) $('push-button').addEventListener(ev, () => setButton(false));
$('pause').addEventListener('click', () => send({ type: state && state.paused ? 'resume' : 'pause' }));
$('step').addEventListener('click', () => send({ type: 'step' }));
$('restart').addEventListener('click', () => { releaseAll(); send({ type: 'restart' }); });
$('speed-input').addEventListener('change', (e) => {
  const v = Number(e.target.value);
  if (v >= 0.001 && v <= 100) send({ type: 'speed', value: v });
});
$('camera-source').addEventListener('change', (e) => send({ type: 'camera', source: Number(e.target.value) }));

connect();
