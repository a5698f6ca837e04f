// What the window shows while no folder is open. Creating folders, importing and scratch requests arrive
// with the workspace views; until then their buttons are shown disabled.
import type { ReactNode } from "react";
import { commandBridge } from "../bridge";
import { errorText } from "../common/error-text";
import { modifierLabel } from "../common/platform";
import { openFolder, setState, useStore } from "../store";
import { Mark } from "./Mark";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

async function pickAndOpen(): Promise<void> {
  try {
    const root = await commandBridge.pickFolder();
    if (root) await openFolder(root);
  } catch (error) {
    setState({ wsError: errorText(error) });
  }
}

function Action(props: { label: string; hint?: string; onClick?: () => void }) {
  return (
    <button type="button" className="action" disabled={!props.onClick} onClick={props.onClick}>
      <span>{props.label}</span>
      {props.hint && <kbd>{props.hint}</kbd>}
    </button>
  );
}

function RecentFolders() {
  const recent = useStore((s) => s.recent);
  return (
    <section className="recent" aria-labelledby="recent-title">
      <h2 id="recent-title">Recent folders</h2>
      {recent.length === 0 ? (
        <p className="dim">Folders you open will appear here.</p>
      ) : (
        <ul>
          {recent.map((path) => (
            <li key={path}>
              <button type="button" className="recent-row" title={path} onClick={() => void openFolder(path)}>
                <span>{lastSegment(path)}</span>
                <span className="dim">{path}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

const t = (cls: string, text: string) => <span className={cls}>{text}</span>;

const SAMPLE: ReactNode[] = [
  t("c-comment", "### Create a charge"),
  <>
    {t("c-method", "POST")} {t("c-var", "{{baseUrl}}")}/v1/charges
  </>,
  <>
    {t("c-key", "Authorization")}: Bearer {t("c-var", "{{token}}")}
  </>,
  <>
    {t("c-key", "Content-Type")}: application/json
  </>,
  "",
  "{",
  <>
    {"  "}
    {t("c-key", '"amount"')}: {t("c-num", "4200")},
  </>,
  <>
    {"  "}
    {t("c-key", '"currency"')}: {t("c-str", '"usd"')}
  </>,
  "}",
];

function SampleCard() {
  return (
    <figure className="sample">
      <figcaption>payments/create-charge.http</figcaption>
      <pre>
        {SAMPLE.map((line, i) => (
          <div key={i}>{line === "" ? "\u00a0" : line}</div>
        ))}
      </pre>
      <ul className="tips">
        <li>
          <kbd>{MOD} K</kbd> Find any request, command or environment
        </li>
        <li>
          <kbd>{"{{"}</kbd> Type in any field to pick a variable
        </li>
        <li>
          <kbd>{MOD} ↵</kbd> Send the request you're on
        </li>
      </ul>
    </figure>
  );
}

export function StartScreen() {
  const wsError = useStore((s) => s.wsError);
  return (
    <div className="start">
      <div className="start-main">
        <Mark size={36} />
        <h1>Welcome to Halvero</h1>
        <p className="lead">
          Requests live as plain <code>.http</code> files in a folder you choose, so they work with git and other
          tools. No account, no sign-up, no sync and no telemetry: nothing leaves this computer unless you send a
          request.
        </p>
        {wsError && (
          <p className="error" role="alert">
            {wsError}
          </p>
        )}
        <div className="actions">
          <Action label="Create a new folder…" />
          <Action label="Open a folder…" hint={`${MOD} O`} onClick={() => void pickAndOpen()} />
          <Action label="Import collection…" />
          <Action label="Try a scratch request (not saved)" hint={`${MOD} N`} />
          <Action label="Paste a cURL command" hint={`${MOD} I`} />
        </div>
        <RecentFolders />
      </div>
      <SampleCard />
    </div>
  );
}
