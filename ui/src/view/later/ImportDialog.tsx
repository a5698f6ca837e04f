// Stands in for the import dialog until it is built: it opens where the dialog will and says so.
import { useLayoutEffect, useRef } from "react";
import { setState } from "../../spine/store";
import { VIEW_TEXTS } from "../texts";

export default function ImportDialog() {
  const close = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => close.current?.focus(), []);
  const dismiss = () => setState({ importDialog: null });
  return (
    <div className="scrim" onPointerDown={(e) => e.target === e.currentTarget && dismiss()}>
      <div
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="import-title"
        onKeyDown={(e) => e.key === "Escape" && dismiss()}
      >
        <h2 id="import-title">{VIEW_TEXTS.importTitle}</h2>
        <p className="dialog-body">{VIEW_TEXTS.notBuilt("Importing")}</p>
        <div className="dialog-actions">
          <button ref={close} type="button" className="btn" onClick={dismiss}>
            {VIEW_TEXTS.close}
          </button>
        </div>
      </div>
    </div>
  );
}
