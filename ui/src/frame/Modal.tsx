// The frame every modal dialog sits in: a scrim that closes on a press, and a labelled dialog that keeps
// focus inside until it closes, then gives it back.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { contextMenuOpen } from "./context-menu";
import { focusables, nextInCycle } from "./focus";

// Open modals, newest last: only the newest takes Tab and Escape.
const stack: object[] = [];

export interface ModalProps {
  children: ReactNode;
  onClose: () => void;
  width?: number;
  top?: number;
  // The accessible name: the id of the dialog's title element, or a text.
  labelledBy?: string;
  label?: string;
  className?: string;
}

export function Modal({ children, onClose, width = 440, top = 96, labelledBy, label, className }: ModalProps) {
  const ref = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const before = document.activeElement;
    const frame = requestAnimationFrame(() => {
      const el = ref.current;
      if (!el || el.contains(document.activeElement)) return;
      (focusables(el)[0] ?? el).focus();
    });
    return () => {
      cancelAnimationFrame(frame);
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  // Taken with the dialog's first frame, like its focus: a key pressed before a later effect would run
  // (Tab at once on a busy page) would otherwise leave the dialog.
  useLayoutEffect(() => {
    const self = {};
    stack.push(self);
    const key = (e: KeyboardEvent) => {
      const el = ref.current;
      // A menu open over the modal takes the keys first.
      if (!el || stack[stack.length - 1] !== self || contextMenuOpen()) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        closeRef.current();
      } else if (e.key === "Tab") {
        const next = nextInCycle(focusables(el), document.activeElement, e.shiftKey);
        e.preventDefault();
        next?.focus();
      }
    };
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      stack.splice(stack.indexOf(self), 1);
    };
  }, []);

  return (
    <div className="scrim modal-scrim" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={ref}
        className={className ? `dialog modal ${className}` : "dialog modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={labelledBy ? undefined : label}
        tabIndex={-1}
        style={{ width: `min(${width}px, calc(100% - 32px))`, marginTop: top }}
      >
        {children}
      </div>
    </div>
  );
}
