// The toast area, the one modal dialog and the screen-reader live regions, around the application root.
import { useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { closeDialog, dismissToast, useDialog, useToasts, type OpenDialog, type Toast } from "./notify";
import { Announcer } from "../frame/Announcer";
import { Modal } from "../frame/Modal";
import { NOTIFY_TEXTS } from "./texts";

const SWIPE_PX = 60;

function ToastCard({ toast }: { toast: Toast }) {
  const start = useRef<{ x: number; y: number } | null>(null);
  const [shift, setShift] = useState({ x: 0, y: 0 });
  const end = (x: number, y: number) => {
    const from = start.current;
    start.current = null;
    setShift({ x: 0, y: 0 });
    if (from && (x - from.x > SWIPE_PX || y - from.y > SWIPE_PX)) dismissToast(toast.id);
  };
  return (
    <div
      className={toast.error ? "toast toast-err" : "toast"}
      role={toast.error ? "alert" : "status"}
      style={shift.x || shift.y ? { transform: `translate(${shift.x}px, ${shift.y}px)` } : undefined}
      onPointerDown={(e) => {
        if ((e.target as HTMLElement).closest("button")) return;
        start.current = { x: e.clientX, y: e.clientY };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        const from = start.current;
        if (from) setShift({ x: Math.max(0, e.clientX - from.x), y: Math.max(0, e.clientY - from.y) });
      }}
      onPointerUp={(e) => end(e.clientX, e.clientY)}
      onPointerCancel={() => end(-Infinity, -Infinity)}
    >
      <span className="toast-text">{toast.text}</span>
      {toast.action && (
        <button type="button" className="btn btn-small" onClick={toast.action.run}>
          {toast.action.label}
        </button>
      )}
      <button type="button" className="icon-btn" aria-label={NOTIFY_TEXTS.dismiss} title={NOTIFY_TEXTS.dismiss} onClick={() => dismissToast(toast.id)}>
        ×
      </button>
    </div>
  );
}

function ToastArea() {
  const toasts = useToasts();
  return (
    <section className="toasts" aria-label={NOTIFY_TEXTS.notifications}>
      {toasts.map((t) => (
        <ToastCard key={t.id} toast={t} />
      ))}
    </section>
  );
}

// Asking and confirming sit in the window's one modal frame, with its focus trap.
function DialogFrame(props: { dialog: OpenDialog; title: string; children: ReactNode }) {
  const titleId = useId();
  return (
    <Modal onClose={() => closeDialog(props.dialog, null)} labelledBy={titleId}>
      <h2 id={titleId}>{props.title}</h2>
      {props.children}
    </Modal>
  );
}

function ConfirmDialog({ dialog }: { dialog: Extract<OpenDialog, { kind: "confirm" }> }) {
  const ok = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => ok.current?.focus(), []);
  const { options } = dialog;
  return (
    <DialogFrame dialog={dialog} title={options.title}>
      {options.body && <p className="dialog-body">{options.body}</p>}
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={() => closeDialog(dialog, false)}>
          {NOTIFY_TEXTS.cancel}
        </button>
        <button
          ref={ok}
          type="button"
          className={options.danger ? "btn btn-danger" : "btn btn-primary"}
          onClick={() => closeDialog(dialog, true)}
        >
          {options.ok ?? NOTIFY_TEXTS.ok}
        </button>
      </div>
    </DialogFrame>
  );
}

function AskDialog({ dialog }: { dialog: Extract<OpenDialog, { kind: "ask" }> }) {
  const { options } = dialog;
  const [value, setValue] = useState(options.value ?? "");
  const [checked, setChecked] = useState(options.check?.checked ?? false);
  const [typed, setTyped] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const errorId = useId();
  useLayoutEffect(() => {
    const input = field.current;
    if (!input) return;
    input.focus();
    if (options.selectTo !== undefined) input.setSelectionRange(0, options.selectTo);
    else input.select();
  }, [options.selectTo]);
  const error = options.validate?.(value) ?? null;
  const warning = options.warn?.(value) ?? null;
  const blocked = value.trim() === "" || error !== null;
  const submit = () => !blocked && closeDialog(dialog, { value, checked });
  return (
    <DialogFrame dialog={dialog} title={options.title}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <label htmlFor={fieldId}>{options.label}</label>
        <input
          id={fieldId}
          ref={field}
          className="field"
          value={value}
          aria-invalid={typed && error !== null}
          aria-describedby={typed && error ? errorId : undefined}
          onChange={(e) => {
            setValue(e.target.value);
            setTyped(true);
          }}
        />
        {typed && error && (
          <p id={errorId} className="field-error">
            {error}
          </p>
        )}
        {warning && <p className="field-warn">{warning}</p>}
        {options.hint && <p className="dim-text">{options.hint}</p>}
        {options.check && (
          <label className="check">
            <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} />
            {options.check.label}
          </label>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => closeDialog(dialog, null)}>
            {NOTIFY_TEXTS.cancel}
          </button>
          <button type="submit" className="btn btn-primary" disabled={blocked}>
            {options.ok ?? NOTIFY_TEXTS.save}
          </button>
        </div>
      </form>
    </DialogFrame>
  );
}

// Focus goes back to where it was when the dialog closes. Where it was is read while rendering: by the
// time this component's layout effect runs, the dialog's own (its children's run first) has already
// moved the focus into the dialog.
function DialogHost() {
  const dialog = useDialog();
  const returnTo = useRef<Element | null>(null);
  if (dialog && returnTo.current === null) returnTo.current = document.activeElement;
  useLayoutEffect(() => {
    if (dialog) return;
    const target = returnTo.current;
    returnTo.current = null;
    if (target instanceof HTMLElement && target.isConnected) target.focus();
  }, [dialog]);
  if (!dialog) return null;
  return dialog.kind === "confirm" ? <ConfirmDialog key={dialog.n} dialog={dialog} /> : <AskDialog key={dialog.n} dialog={dialog} />;
}

export function NotificationProvider({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      <ToastArea />
      <DialogHost />
      <Announcer />
    </>
  );
}
