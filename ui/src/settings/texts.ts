// Every text the settings show.

export const SETTINGS_TEXTS = {
  saveFailed: "Could not save settings: ",
  title: "Settings",
  back: "Back to requests",
  notBuilt: (section: string) => `${section} settings are not available in this build yet.`,
} as const;
