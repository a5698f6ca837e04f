// Every text the window frame, its menus, the start screen and the new-folder dialog show.

export const FRAME_TEXTS = {
  cut: "Cut",
  copy: "Copy",
  paste: "Paste",
  selectAll: "Select all",
  minimize: "Minimize",
  maximize: "Maximize",
  restore: "Restore",
  close: "Close",
} as const;
