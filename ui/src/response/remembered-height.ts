// The size the last body view measured, shared by the line view and the big-text view. A new view (each
// answer makes one) starts from it, so its first render already holds the rows and columns that fit:
// started from the window's size, it was drawn and laid out twice, the second time after a forced
// layout, which for a big body's long rows held the page for 100 ms and more. Either view's box is the
// pane below one bar (the filter or the banner), so either one's size is the other's best guess.
function remembered(fallback: () => number) {
  let last: number | null = null;
  return {
    first(): number {
      if (last !== null) return last;
      // Never larger than the window: more rows than fit, which the measurement then trims.
      return fallback();
    },
    // A hidden view measures 0; that is no guess for the next one.
    remember(size: number): void {
      if (size > 0) last = size;
    },
  };
}

export const bodyViewHeight = remembered(() => (typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 600));
export const bodyViewWidth = remembered(() => (typeof window !== "undefined" && window.innerWidth > 0 ? window.innerWidth : 1600));

// Runs `then` once the frame that first shows a view has been painted: a task queued from inside that
// frame's animation callbacks runs after its layout and paint. A view draws what shows first and what
// lies beyond the view (its overscan) after, so the first paint waits for the visible part only.
export function afterFirstPaint(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (typeof requestAnimationFrame !== "function") {
    timer = setTimeout(then, 0);
    return () => clearTimeout(timer);
  }
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(then, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
