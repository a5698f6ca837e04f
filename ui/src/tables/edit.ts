// The editor panels change the tab's request through the tab's edit action, which marks it unsaved.
import type { NamedRequest, Tab } from "../spine/store";
import { useStore } from "../spine/store";
import { tabActions } from "../tabs/actions";

export function useTab(tabId: string): Tab | null {
  return useStore((s) => s.tabs.find((t) => t.id === tabId) ?? null);
}

export function editSpec(tabId: string, change: (spec: NamedRequest) => NamedRequest): void {
  tabActions.edit(tabId, change);
}
