// What the window shows while no folder is open. Creating folders, importing and scratch requests arrive
// with the workspace views; until then their buttons are shown disabled.
import type { ReactNode } from "react";
import { modifierLabel } from "../common/platform";
import { actions } from "../spine/actions";
import { useStore } from "../spine/store";
import { Mark } from "./Mark";
import { START_TEXTS } from "./texts";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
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
      <h2 id="recent-title">{START_TEXTS.recentTitle}</h2>
      {recent.length === 0 ? (
        <p className="dim">{START_TEXTS.recentEmpty}</p>
      ) : (
        <ul>
          {recent.map((path) => (
            <li key={path}>
              <button type="button" className="recent-row" title={path} onClick={() => void actions.openFolder(path)}>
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
          <kbd>{MOD} K</kbd> {START_TEXTS.tipPalette}
        </li>
        <li>
          <kbd>{"{{"}</kbd> {START_TEXTS.tipVariables}
        </li>
        <li>
          <kbd>{MOD} ↵</kbd> {START_TEXTS.tipSend}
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
        <h1>{START_TEXTS.welcome}</h1>
        <p className="lead">
          {START_TEXTS.leadBefore}
          <code>.http</code>
          {START_TEXTS.leadAfter}
        </p>
        {wsError && (
          <p className="error" role="alert">
            {wsError}
          </p>
        )}
        <div className="actions">
          <Action label={START_TEXTS.createFolder} />
          <Action label={START_TEXTS.openFolder} hint={`${MOD} O`} onClick={() => void actions.openFolder()} />
          <Action label={START_TEXTS.importCollection} />
          <Action label={START_TEXTS.scratch} hint={`${MOD} N`} />
          <Action label={START_TEXTS.pasteCurl} hint={`${MOD} I`} />
        </div>
        <RecentFolders />
      </div>
      <SampleCard />
    </div>
  );
}
