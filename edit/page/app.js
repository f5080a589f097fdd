// vandrel-edit's page. It shows what the server holds and sends the user's
// edits; every crop it draws is one the plug-in interpolated, every output
// frame one the plug-in filtered.
import { on, edit, getJson, LatestImage } from './api.js';

const $ = (id) => document.getElementById(id);
const SIDES = ['top', 'bottom', 'left', 'right'];
const OUTPUT_SETTLE_MS = 120;  // the scrubber rests this long before the exact output is asked for
const KEPT_SOURCES = 40;       // source frames the page keeps to draw at once

const page = {
  state: null,
  crops: [],        // [top, bottom, left, right] px at frames 0, step, 2 step ...
  cropStep: 1,
  frame: 0,
  sources: new Map(),  // frame -> ImageBitmap, the latest last
  shownSource: null,   // the bitmap drawn: the frame's own, or the nearest the page had
  output: null,
  outputFrame: -1,
  edge: null,       // the edge the arrow keys nudge
  drag: null,
  proposal: null,   // the rectangle being dragged, [top, bottom, left, right] px
  markerDrag: null,
};
const sourceImage = new LatestImage();
const outputImage = new LatestImage();
let settleTimer = 0;

// ---- messages ----
function message(text, error = false) {
  const item = document.createElement('li');
  item.textContent = text;
  if (error) item.className = 'error';
  const list = $('messages');
  list.prepend(item);
  while (list.children.length > 6) list.lastChild.remove();
}
on('message', message);

// ---- what the server holds ----
const keys = () => (page.state ? page.state.keys : []);
const lastFrame = () => (page.state ? page.state.frames - 1 : 0);
const keyAt = (frame) => keys().findIndex((key) => key.frame === frame) + 1;  // 0: none

function cropAt(frame) {
  const index = Math.min(Math.round(frame / page.cropStep), page.crops.length - 1);
  return page.crops[index] || [0, 0, 0, 0];
}

async function loadCrops() {
  const frames = page.state.frames;
  const step = Math.max(1, Math.ceil(frames / 20000));
  const answer = await getJson(`/api/crops?step=${step}`);
  page.cropStep = answer.step;
  page.crops = answer.crops;
}

on('state', async (state) => {
  const sizeChanged = page.state && (page.state.output.width !== state.output.width ||
                                     page.state.output.height !== state.output.height);
  page.state = state;
  await loadCrops();
  showState(sizeChanged);
  requestOutput(0);
});

function showState() {
  const state = page.state;
  $('clip').textContent = `${state.clip}: ${state.source.width}x${state.source.height}, ${state.frames} frames`;
  $('scrubber').max = String(state.frames - 1);
  $('undo').disabled = !state.undo;
  $('redo').disabled = !state.redo;
  $('kar').value = String(state.kar);
  if (document.activeElement !== $('out-width')) $('out-width').value = state.output.width;
  if (document.activeElement !== $('out-height')) $('out-height').value = state.output.height;
  if (!$('block-file').value) $('block-file').value = state.block_file;
  if (!$('render-file').value) $('render-file').value = state.render_file;
  $('command').value = state.command.replace(state.render_file, $('render-file').value || state.render_file);
  const source = $('source');
  if (source.width !== state.source.width || source.height !== state.source.height) {
    source.width = state.source.width;
    source.height = state.source.height;
  }
  showMarkers();
  showPosition();
  drawSource();
}

// ---- the timeline ----
function timecode(frame) {
  const [num, den] = (page.state.rate || '25:1').split(':').map(Number);
  const rate = Math.max(1, Math.round(num / (den || 1)));
  const seconds = Math.floor(frame / rate);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}:${two(frame % rate)}`;
}

function showPosition() {
  const key = keyAt(page.frame);
  $('position').textContent = `frame ${page.frame} / ${lastFrame()}  ${timecode(page.frame)}${key ? `  key ${key}` : ''}`;
  $('scrubber').value = String(page.frame);
  $('crop-owner').textContent = key ? `key ${key} (frame ${page.frame})` : `frame ${page.frame}, no key`;
  const crop = page.proposal || cropAt(page.frame);
  SIDES.forEach((side, i) => {
    const field = $(`m-${side}`);
    if (document.activeElement !== field) field.value = crop[i].toFixed(2);
  });
}

function markerLeft(frame) { return `${(100 * frame) / Math.max(1, lastFrame())}%`; }

function showMarkers() {
  const markers = $('markers');
  markers.replaceChildren();
  keys().forEach((key, i) => {
    const marker = document.createElement('div');
    marker.className = `marker${page.state.selected === i + 1 ? ' selected' : ''}`;
    marker.style.left = markerLeft(key.frame);
    marker.title = `key ${i + 1} at frame ${key.frame}`;
    marker.dataset.key = String(i + 1);
    markers.append(marker);
  });
}

function frameAtX(clientX) {
  const box = $('markers').getBoundingClientRect();
  const ratio = Math.min(1, Math.max(0, (clientX - box.left) / Math.max(1, box.width)));
  return Math.round(ratio * lastFrame());
}

$('markers').addEventListener('pointerdown', (event) => {
  const key = Number(event.target.dataset.key || 0);
  if (!key) return;
  event.preventDefault();
  event.target.setPointerCapture(event.pointerId);
  page.markerDrag = { key, element: event.target, from: keys()[key - 1].frame, to: keys()[key - 1].frame };
  edit('/api/select', { key });
  seek(page.markerDrag.from, true);
});
$('markers').addEventListener('pointermove', (event) => {
  const drag = page.markerDrag;
  if (!drag) return;
  drag.to = frameAtX(event.clientX);
  drag.element.style.left = markerLeft(drag.to);
  seek(drag.to, false);
});
$('markers').addEventListener('pointerup', async () => {
  const drag = page.markerDrag;
  page.markerDrag = null;
  if (!drag) return;
  if (drag.to !== drag.from) {
    const state = await edit('/api/move', { key: drag.key, frame: drag.to });
    if (state) seek(state.keys[drag.key - 1].frame, true);
    else showMarkers();
  }
  settle();
});

// ---- moving the playhead ----
function seek(frame, settled = true) {
  if (!page.state) return;
  page.frame = Math.min(lastFrame(), Math.max(0, Math.round(frame)));
  showPosition();
  const had = page.sources.get(page.frame);
  if (had) page.shownSource = had;
  drawSource();
  if (!had) requestSource(page.frame);
  clearTimeout(settleTimer);
  if (settled) settle();
  else settleTimer = setTimeout(settle, OUTPUT_SETTLE_MS);
}

function settle() {
  clearTimeout(settleTimer);
  requestOutput(0);
}

async function requestSource(frame) {
  try {
    const bitmap = await sourceImage.fetch(`/api/source?frame=${frame}`);
    if (!bitmap) return;
    page.sources.delete(frame);
    page.sources.set(frame, bitmap);
    if (page.sources.size > KEPT_SOURCES) page.sources.delete(page.sources.keys().next().value);
    if (frame === page.frame) {
      page.shownSource = bitmap;
      drawSource();
    }
  } catch (error) {
    message(error.message, true);
  }
}

function requestOutput(delay) {
  clearTimeout(settleTimer);
  const ask = async () => {
    const frame = page.frame;
    $('output-state').textContent = `frame ${frame} ...`;
    try {
      const bitmap = await outputImage.fetch(`/api/output?frame=${frame}&t=${Date.now()}`);
      if (!bitmap || frame !== page.frame) return;
      page.output = bitmap;
      page.outputFrame = frame;
      drawOutput();
      $('output-state').textContent = `frame ${frame}, exact`;
    } catch (error) {
      message(error.message, true);
    }
  };
  if (delay) settleTimer = setTimeout(ask, delay);
  else ask();
}

function seekKey(direction) {
  const list = keys();
  const target = direction < 0 ? [...list].reverse().find((key) => key.frame < page.frame)
                               : list.find((key) => key.frame > page.frame);
  if (!target) return;
  edit('/api/select', { key: list.indexOf(target) + 1 });
  seek(target.frame, true);
}

// ---- drawing ----
function drawOutput() {
  const canvas = $('output');
  if (!page.output) return;
  if (canvas.width !== page.output.width || canvas.height !== page.output.height) {
    canvas.width = page.output.width;
    canvas.height = page.output.height;
  }
  canvas.getContext('2d').drawImage(page.output, 0, 0);
}

function rectOf(crop) {
  const { width, height } = page.state.source;
  return { x0: crop[2], y0: crop[0], x1: width - crop[3], y1: height - crop[1] };
}

// Source pixels per CSS pixel on the source view.
function viewScale() { return $('source').width / Math.max(1, $('source').clientWidth); }

function ghostFrames() {
  const step = Math.max(1, Number($('ghost-step').value) || 10);
  const frames = new Set(keys().map((key) => key.frame).filter((frame) => frame <= lastFrame()));
  for (let frame = 0; frame <= lastFrame(); frame += step) frames.add(frame);
  return [...frames].sort((a, b) => a - b);
}

function drawSource() {
  if (!page.state) return;
  const canvas = $('source');
  const context = canvas.getContext('2d');
  const { width, height } = page.state.source;
  const line = viewScale();
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, height);
  if (page.shownSource) context.drawImage(page.shownSource, 0, 0, width, height);

  // The centre's path over the whole clip, and ghosts at the keys and at
  // even steps of frames, so that their spacing shows the speed.
  context.lineWidth = line;
  context.strokeStyle = 'rgba(255, 176, 0, 0.6)';
  context.beginPath();
  page.crops.forEach((crop, i) => {
    const r = rectOf(crop);
    const x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
    if (i === 0) context.moveTo(x, y); else context.lineTo(x, y);
  });
  context.stroke();
  const keyFrames = new Set(keys().map((key) => key.frame));
  for (const frame of ghostFrames()) {
    const r = rectOf(cropAt(frame));
    context.strokeStyle = keyFrames.has(frame) ? 'rgba(79, 195, 247, 0.55)' : 'rgba(255, 255, 255, 0.18)';
    context.strokeRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
    context.fillStyle = context.strokeStyle;
    context.fillRect((r.x0 + r.x1) / 2 - 2 * line, (r.y0 + r.y1) / 2 - 2 * line, 4 * line, 4 * line);
  }

  // The crop of this frame: outside it dimmed.
  const r = rectOf(page.proposal || cropAt(page.frame));
  context.fillStyle = 'rgba(0, 0, 0, 0.45)';
  context.fillRect(0, 0, width, r.y0);
  context.fillRect(0, r.y1, width, height - r.y1);
  context.fillRect(0, r.y0, r.x0, r.y1 - r.y0);
  context.fillRect(r.x1, r.y0, width - r.x1, r.y1 - r.y0);
  context.lineWidth = 2 * line;
  context.strokeStyle = keyAt(page.frame) ? '#4fc3f7' : '#ffb000';
  context.strokeRect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  if (page.edge) {
    context.lineWidth = 5 * line;
    context.strokeStyle = '#ff5252';
    context.beginPath();
    if (page.edge === 'top') { context.moveTo(r.x0, r.y0); context.lineTo(r.x1, r.y0); }
    if (page.edge === 'bottom') { context.moveTo(r.x0, r.y1); context.lineTo(r.x1, r.y1); }
    if (page.edge === 'left') { context.moveTo(r.x0, r.y0); context.lineTo(r.x0, r.y1); }
    if (page.edge === 'right') { context.moveTo(r.x1, r.y0); context.lineTo(r.x1, r.y1); }
    context.stroke();
  }
}

// ---- editing the crop ----
// The crop asked for goes to the key at the playhead; where there is none,
// a key is added there first, holding the crop that the frame shows.
async function commitCrop(crop) {
  const margins = crop.map((value) => Math.max(0, Math.round(value * 100)));
  let key = keyAt(page.frame);
  if (!key) {
    const added = await edit('/api/add', { frame: page.frame });
    if (!added) return;
    key = added.keys.findIndex((k) => k.frame === page.frame) + 1;
    if (!key) return;
  }
  await edit('/api/margins', { key, margins });
  page.proposal = null;
  showPosition();
  drawSource();
}

function pointIn(event) {
  const canvas = $('source');
  const box = canvas.getBoundingClientRect();
  const scale = canvas.width / Math.max(1, box.width);
  return { x: (event.clientX - box.left) * scale, y: (event.clientY - box.top) * scale };
}

// What a press at p grabs: edges (a corner grabs two), the inside, or nothing.
function grab(p) {
  const r = rectOf(cropAt(page.frame));
  const reach = 8 * viewScale();
  const withinY = p.y > r.y0 - reach && p.y < r.y1 + reach;
  const withinX = p.x > r.x0 - reach && p.x < r.x1 + reach;
  const edges = {
    left: withinY && Math.abs(p.x - r.x0) < reach,
    right: withinY && Math.abs(p.x - r.x1) < reach,
    top: withinX && Math.abs(p.y - r.y0) < reach,
    bottom: withinX && Math.abs(p.y - r.y1) < reach,
  };
  if (edges.left && edges.right) edges[Math.abs(p.x - r.x0) < Math.abs(p.x - r.x1) ? 'right' : 'left'] = false;
  if (edges.top && edges.bottom) edges[Math.abs(p.y - r.y0) < Math.abs(p.y - r.y1) ? 'bottom' : 'top'] = false;
  const grabbed = SIDES.filter((side) => edges[side]);
  if (grabbed.length) return { edges: grabbed };
  if (p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1) return { move: true };
  return null;
}

const CURSORS = { top: 'ns-resize', bottom: 'ns-resize', left: 'ew-resize', right: 'ew-resize' };
function cursorFor(hold) {
  if (!hold) return 'crosshair';
  if (hold.move) return 'move';
  if (hold.edges.length === 2) {
    const nw = hold.edges.includes('top') === hold.edges.includes('left');
    return nw ? 'nwse-resize' : 'nesw-resize';
  }
  return CURSORS[hold.edges[0]];
}

function dragged(drag, p) {
  const { width, height } = page.state.source;
  const r = { ...drag.start };
  const dx = p.x - drag.from.x, dy = p.y - drag.from.y;
  if (drag.hold.move) {
    const w = r.x1 - r.x0, h = r.y1 - r.y0;
    r.x0 = Math.min(width - w, Math.max(0, r.x0 + dx));
    r.y0 = Math.min(height - h, Math.max(0, r.y0 + dy));
    r.x1 = r.x0 + w;
    r.y1 = r.y0 + h;
  } else {
    for (const edge of drag.hold.edges) {
      if (edge === 'left') r.x0 = Math.min(r.x1 - 1, Math.max(0, r.x0 + dx));
      if (edge === 'right') r.x1 = Math.max(r.x0 + 1, Math.min(width, r.x1 + dx));
      if (edge === 'top') r.y0 = Math.min(r.y1 - 1, Math.max(0, r.y0 + dy));
      if (edge === 'bottom') r.y1 = Math.max(r.y0 + 1, Math.min(height, r.y1 + dy));
    }
  }
  return [r.y0, height - r.y1, r.x0, width - r.x1];
}

// The ghost whose centre lies nearest p, within reach.
function ghostAt(p) {
  const reach = 10 * viewScale();
  let best = null, distance = reach;
  for (const frame of ghostFrames()) {
    const r = rectOf(cropAt(frame));
    const d = Math.hypot((r.x0 + r.x1) / 2 - p.x, (r.y0 + r.y1) / 2 - p.y);
    if (d < distance) { best = frame; distance = d; }
  }
  return best;
}

const sourceView = $('source');
sourceView.addEventListener('pointerdown', (event) => {
  if (!page.state) return;
  sourceView.focus();
  const p = pointIn(event);
  // A ghost is clicked, not dragged: a press that does not move seeks to
  // it, one that moves edits the crop of this frame.
  const ghost = ghostAt(p);
  const hold = grab(p);
  if (!hold) {
    page.edge = null;
    if (ghost !== null) seek(ghost, true); else drawSource();
    return;
  }
  event.preventDefault();
  sourceView.setPointerCapture(event.pointerId);
  page.drag = { hold, from: p, start: rectOf(cropAt(page.frame)), moved: false, ghost };
  page.edge = hold.edges && hold.edges.length === 1 ? hold.edges[0] : page.edge;
  drawSource();
});
sourceView.addEventListener('pointermove', (event) => {
  if (!page.state) return;
  const p = pointIn(event);
  if (!page.drag) {
    sourceView.style.cursor = cursorFor(grab(p));
    return;
  }
  page.drag.moved = page.drag.moved || Math.hypot(p.x - page.drag.from.x, p.y - page.drag.from.y) > 2 * viewScale();
  if (!page.drag.moved) return;
  page.proposal = dragged(page.drag, p);
  showPosition();
  drawSource();
});
sourceView.addEventListener('pointerup', () => {
  const drag = page.drag;
  page.drag = null;
  if (drag && !drag.moved && drag.hold.move && drag.ghost !== null && drag.ghost !== page.frame) seek(drag.ghost, true);
  if (!drag || !drag.moved || !page.proposal) return;
  commitCrop(page.proposal);
});

function nudge(edge, pixels) {
  const crop = [...cropAt(page.frame)];
  const i = SIDES.indexOf(edge);
  crop[i] = Math.max(0, crop[i] + pixels);
  commitCrop(crop);
}

for (const side of SIDES) {
  const field = $(`m-${side}`);
  field.addEventListener('focus', () => { page.edge = side; drawSource(); });
  field.addEventListener('change', () => {
    const value = Number(field.value);
    if (!Number.isFinite(value) || value < 0) { message(`${side}: a margin is 0 px or more`, true); return showPosition(); }
    const crop = [...cropAt(page.frame)];
    crop[SIDES.indexOf(side)] = value;
    commitCrop(crop);
  });
}

// ---- keys ----
async function addKey() {
  const state = await edit('/api/add', { frame: page.frame });
  if (state) message(`key added at frame ${page.frame}`);
}
function deleteKey() { if (page.state) edit('/api/delete', { key: page.state.selected }); }
async function moveKey(by) {
  if (!page.state) return;
  const key = page.state.selected;
  const state = await edit('/api/move', { key, frame: Math.max(0, keys()[key - 1].frame + by) });
  if (state) seek(state.keys[key - 1].frame, true);
}

// ---- the controls ----
$('scrubber').addEventListener('input', () => seek(Number($('scrubber').value), false));
$('scrubber').addEventListener('change', () => settle());
$('first-frame').addEventListener('click', () => seek(0));
$('last-frame').addEventListener('click', () => seek(lastFrame()));
$('prev-frame').addEventListener('click', () => seek(page.frame - 1));
$('next-frame').addEventListener('click', () => seek(page.frame + 1));
$('prev-key').addEventListener('click', () => seekKey(-1));
$('next-key').addEventListener('click', () => seekKey(1));
$('add-key').addEventListener('click', addKey);
$('delete-key').addEventListener('click', deleteKey);
$('key-earlier').addEventListener('click', () => moveKey(-1));
$('key-later').addEventListener('click', () => moveKey(1));
$('undo').addEventListener('click', () => edit('/api/undo'));
$('redo').addEventListener('click', () => edit('/api/redo'));
$('kar').addEventListener('change', () => edit('/api/kar', { mode: Number($('kar').value) }));
$('ghost-step').addEventListener('change', drawSource);
for (const id of ['out-width', 'out-height'])
  $(id).addEventListener('change', () =>
    edit('/api/size', { width: Number($('out-width').value), height: Number($('out-height').value) }));

$('save').addEventListener('click', async () => {
  const answer = await edit('/api/save', { path: $('block-file').value });
  if (answer) message(`saved the keys to ${answer.saved}`);
});
$('copy').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText($('command').value);
    message('command line copied');
  } catch {
    $('command').select();
    message('select and copy the command line by hand', true);
  }
});
$('render-file').addEventListener('change', showState);

let renderPoll = 0;
async function pollRender() {
  clearTimeout(renderPoll);
  try {
    const status = await getJson('/api/render');
    $('progress').max = Math.max(1, status.total);
    $('progress').value = status.done;
    $('render-state').textContent = status.phase === 'idle' ? '' :
      `${status.phase}: ${status.done} of ${status.total} frames into ${status.output}${status.message ? ` (${status.message})` : ''}`;
    $('cancel').disabled = status.phase !== 'running';
    $('render').disabled = status.phase === 'running';
    if (status.phase === 'running') renderPoll = setTimeout(pollRender, 300);
  } catch (error) {
    message(error.message, true);
  }
}
$('render').addEventListener('click', async () => {
  const answer = await edit('/api/render', { path: $('render-file').value });
  if (answer) {
    $('command').value = answer.command;
    pollRender();
  }
});
$('cancel').addEventListener('click', async () => { await edit('/api/render/cancel'); pollRender(); });

// ---- the keyboard ----
document.addEventListener('keydown', (event) => {
  const typing = ['INPUT', 'TEXTAREA', 'SELECT'].includes(event.target.tagName) && event.target.type !== 'range';
  const ctrl = event.ctrlKey || event.metaKey;
  if (ctrl && event.key.toLowerCase() === 'z' && !typing) {
    event.preventDefault();
    edit(event.shiftKey ? '/api/redo' : '/api/undo');
    return;
  }
  if (ctrl && event.key.toLowerCase() === 'y' && !typing) {
    event.preventDefault();
    edit('/api/redo');
    return;
  }
  if (typing || ctrl) return;
  const onSource = document.activeElement === sourceView && page.edge;
  const step = event.altKey ? 0.01 : event.shiftKey ? 10 : 1;
  let handled = true;
  switch (event.key) {
    case 'ArrowUp':
    case 'ArrowDown':
      if (onSource && (page.edge === 'top' || page.edge === 'bottom')) {
        const up = event.key === 'ArrowUp';
        nudge(page.edge, (page.edge === 'top') === up ? -step : step);
      } else handled = false;
      break;
    case 'ArrowLeft':
    case 'ArrowRight': {
      const left = event.key === 'ArrowLeft';
      if (onSource && (page.edge === 'left' || page.edge === 'right')) nudge(page.edge, (page.edge === 'left') === left ? -step : step);
      else if (event.altKey) moveKey(left ? -1 : 1);
      else seek(page.frame + (left ? -1 : 1) * (event.shiftKey ? 10 : 1), false);
      break;
    }
    case 'Home': seek(0); break;
    case 'End': seek(lastFrame()); break;
    case 'PageUp': seekKey(-1); break;
    case 'PageDown': seekKey(1); break;
    case 'k': case 'K': addKey(); break;
    case 'Delete': case 'Backspace': deleteKey(); break;
    case 'Escape': page.edge = null; drawSource(); break;
    default: handled = false;
  }
  if (handled) event.preventDefault();
});
document.addEventListener('keyup', (event) => {
  if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') settle();
});
window.addEventListener('resize', drawSource);

// ---- start ----
(async () => {
  try {
    const state = await getJson('/api/state');
    page.state = state;
    await loadCrops();
    showState();
    seek(0, true);
    pollRender();
  } catch (error) {
    message(`cannot load the session: ${error.message}`, true);
  }
})();
