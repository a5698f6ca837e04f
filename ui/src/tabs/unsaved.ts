// When a tab's unsaved mark appears. The first key typed into a long body makes the tab unsaved, and the
// mark in the strip and the status line drawn in the same frame as the typed key cost that key about
// 10 ms: the window then repaints one box spanning the strip, the text and the status line instead of
// the three. Drawn once the key's frame is on screen, each is a small repaint of its own.
import { useEffect, useState } from "react";

export function useUnsavedMark(dirty: boolean): boolean {
  const [shown, setShown] = useState(dirty);
  useEffect(() => {
    if (!dirty) {
      setShown(false);
      return;
    }
    // Set from a timer the effect starts, so the mark is drawn in a frame after the key's, however the
    // effects of that render are scheduled.
    const timer = setTimeout(() => setShown(true), 0);
    return () => clearTimeout(timer);
  }, [dirty]);
  // A saved tab loses its mark at once.
  return dirty && shown;
}
