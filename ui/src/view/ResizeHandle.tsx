// A draggable edge between two panes. The drag installs its pointer listeners only while it lasts; the
// arrow keys move the edge too, so resizing works without a pointer.
import type { KeyboardEvent, PointerEvent } from "react";

interface Props {
  orientation: "vertical" | "horizontal";
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  onMove: (clientX: number, clientY: number) => void;
  onKeyStep: (delta: number) => void;
  onDone: () => void;
}

export function ResizeHandle(props: Props) {
  const start = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const move = (e: globalThis.PointerEvent) => props.onMove(e.clientX, e.clientY);
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      document.body.classList.remove("resizing");
      props.onDone();
    };
    document.body.classList.add("resizing");
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  };
  // The layout may turn a split around, so both arrow pairs move the edge.
  const keys = (event: KeyboardEvent<HTMLDivElement>) => {
    const forward = event.key === "ArrowRight" || event.key === "ArrowDown";
    if (!forward && event.key !== "ArrowLeft" && event.key !== "ArrowUp") return;
    event.preventDefault();
    props.onKeyStep(forward ? props.step : -props.step);
    props.onDone();
  };
  return (
    <div
      className={`resize-handle resize-${props.orientation}`}
      role="separator"
      tabIndex={0}
      aria-label={props.label}
      aria-orientation={props.orientation}
      aria-valuenow={props.value}
      aria-valuemin={props.min}
      aria-valuemax={props.max}
      onPointerDown={start}
      onKeyDown={keys}
    />
  );
}
