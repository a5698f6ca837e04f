// The finished run a tab's response pane shows.
import type { RunState } from "../common/model";

export type DoneRun = Extract<RunState, { kind: "done" }>;

export function doneRun(run: RunState): DoneRun | null {
  return run.kind === "done" && run.result?.response ? run : null;
}
