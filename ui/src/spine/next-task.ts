// A new task of the page's thread, so that work split over several tasks lets input, timers and a due
// frame go in between: a message to ourselves, without the clamping nested timers get. Several loops
// may wait at once (a body being read while another is laid out); each message wakes the oldest.
const waiting: Array<() => void> = [];
const yielder = typeof MessageChannel === "function" ? new MessageChannel() : null;
if (yielder) yielder.port1.onmessage = () => waiting.shift()?.();

export function nextTask(): Promise<void> {
  return new Promise<void>((resolve) => {
    if (!yielder) return void setTimeout(resolve, 0);
    waiting.push(resolve);
    yielder.port2.postMessage(null);
  });
}
