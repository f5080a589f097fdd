// The server holds the truth: the keys as the plug-in stored them. This
// module only carries the page's requests there, one edit at a time and in
// order, and drops answers to requests that a newer one replaced.

let queue = Promise.resolve();
const listeners = { state: [], message: [] };

export function on(kind, listener) { listeners[kind].push(listener); }
function emit(kind, ...args) { for (const listener of listeners[kind]) listener(...args); }

async function answerOf(response) {
  try { return await response.json(); } catch { return { error: `${response.status} ${response.statusText}` }; }
}

// An edit: queued behind the others, its notes and refusals shown, and the
// state it answers with handed to the page. Resolves to the state, or null
// when the server refused.
export function edit(path, body = {}) {
  const run = async () => {
    let response;
    try {
      response = await fetch(path, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
      });
    } catch (error) {
      emit('message', `The server did not answer: ${error.message}`, true);
      return null;
    }
    const answer = await answerOf(response);
    if (!response.ok) {
      emit('message', answer.error || response.statusText, true);
      return null;
    }
    for (const note of answer.notes || []) emit('message', note, false);
    if (answer.keys) emit('state', answer);
    return answer;
  };
  const result = queue.then(run, run);
  queue = result.catch(() => null);
  return result;
}

export async function getJson(path) {
  const response = await fetch(path);
  const answer = await answerOf(response);
  if (!response.ok) throw new Error(answer.error || response.statusText);
  return answer;
}

// An image that only the latest request of its kind may deliver: a newer
// request aborts the older one, whose answer is then never drawn.
export class LatestImage {
  constructor() { this.controller = null; }
  async fetch(url) {
    if (this.controller) this.controller.abort();
    const controller = new AbortController();
    this.controller = controller;
    try {
      const response = await fetch(url, { signal: controller.signal });
      if (!response.ok) throw new Error((await answerOf(response)).error || response.statusText);
      const bitmap = await createImageBitmap(await response.blob());
      if (controller.signal.aborted) return null;
      return bitmap;
    } catch (error) {
      if (error.name === 'AbortError' || controller.signal.aborted) return null;
      throw error;
    } finally {
      if (this.controller === controller) this.controller = null;
    }
  }
}
