// The finished run a tab's response pane shows, read from the tab's run state.
import type { RequestSpec, ResponseData } from "../common/model";
import type { ScriptResult } from "../sandbox/types";
import type { RunState } from "../spine/store";

export interface DoneRun {
  kind: "done";
  result: { response: ResponseData; resolved: RequestSpec };
  at: number;
  histId: string | null;
  script: { pre?: ScriptResult; post?: ScriptResult };
}

export function doneRun(run: RunState): DoneRun | null {
  if (run.kind !== "done") return null;
  const result = (run as { result?: DoneRun["result"] }).result;
  if (!result || typeof result !== "object" || !result.response) return null;
  return run as unknown as DoneRun;
}
