// Every text the key-value table shows.

export const TABLE_TEXTS = {
  key: "Key",
  value: "Value",
  send: (name: string) => `Send ${name || "this row"}`,
  nameField: (keyLabel: string) => `${keyLabel} name`,
  valueField: (keyLabel: string) => `${keyLabel} value`,
  remove: (name: string) => `Remove ${name || "row"}`,
  bulkEdit: "Bulk edit",
  bulkLabel: (keyLabel: string) => `${keyLabel}s, one per line`,
  bulkHint: "One per line as Name: value. Start a line with # to turn it off.",
  apply: "Apply",
  cancel: "Cancel",
  turnOff: (name: string) => `Turn off ${name || "row"}`,
  turnOn: (name: string) => `Turn on ${name || "row"}`,
  duplicate: "Duplicate row",
  moveUp: "Move up",
  moveDown: "Move down",
  copyRow: (label: string) => `Copy "${label}: …"`,
  copyAll: "Copy all as text",
  deleteRow: "Delete row",
  copied: "Copied",
} as const;
