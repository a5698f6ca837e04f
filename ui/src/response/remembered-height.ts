// The height the last view of one kind measured. A new view (each answer makes one) starts from it, so
// its first render already holds the rows that fit: started from a guess, it was drawn and laid out
// twice, the second time after a forced layout, which for a big body's long rows held the page for
// 100 ms and more.
export function rememberedHeight() {
  let last: number | null = null;
  return {
    first(): number {
      if (last !== null) return last;
      // Never taller than the window: more rows than fit, which the measurement then trims.
      return typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 600;
    },
    // A hidden view measures 0; that is no guess for the next one.
    remember(height: number): void {
      if (height > 0) last = height;
    },
  };
}
