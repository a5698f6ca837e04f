// Stand-in for the Git panel.
import { VIEW_TEXTS } from "../view/texts";
import { SIDEBAR_TEXTS } from "../tree/texts";

export default function GitPane() {
  return <p className="tree-note">{VIEW_TEXTS.notBuilt(SIDEBAR_TEXTS.gitPanel)}</p>;
}
