// What the webview says about the machine: window controls and key hints depend on it.

export type Platform = "mac" | "windows" | "linux";

export function platformOf(userAgent: string): Platform {
  if (userAgent.includes("Mac")) return "mac";
  if (userAgent.includes("Windows")) return "windows";
  return "linux";
}

export function modifierLabel(navigatorPlatform: string): string {
  return /Mac|iPhone|iPad/.test(navigatorPlatform) ? "⌘" : "Ctrl";
}
