// Stands in for the environments editor until it is built; loaded on first use like the editor will be.
import { actions } from "../../spine/actions";
import { VIEW_TEXTS } from "../texts";

export default function EnvironmentsView() {
  return (
    <section className="empty-view" aria-labelledby="env-title">
      <h1 id="env-title">{VIEW_TEXTS.environments}</h1>
      <p className="dim-text">{VIEW_TEXTS.notBuilt("The environments editor")}</p>
      <button type="button" className="btn" onClick={() => actions.showView("workspace")}>
        {VIEW_TEXTS.close}
      </button>
    </section>
  );
}
