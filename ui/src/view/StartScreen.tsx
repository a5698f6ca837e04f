// What the window shows while no folder is open: ways to start, the recent folders and a sample of the
// file format. A scratch request needs the tabs feature; until it is there its button is disabled.
import { useEffect, useState, type ReactNode } from "react";
import { modifierLabel, platformOf } from "../common/platform";
import { registerContextMenu, SEPARATOR } from "../frame/context-menu";
import { lastSegment, removeRecent } from "../frame/folder-actions";
import { Icon } from "../frame/icons";
import { START_FRAME_TEXTS as F } from "../frame/texts";
import { actions, loadFeatures } from "../spine/actions";
import { commandBridge, copyText } from "../spine/bridge";
import { toast } from "../spine/notify";
import { setState, useStore } from "../spine/store";
import { Mark } from "./Mark";
import { START_TEXTS } from "./texts";

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const PLATFORM = platformOf(typeof navigator === "undefined" ? "" : navigator.userAgent);

const openNewFolder = (thenImport: boolean) => setState({ newFolder: { thenImport } });

// The tab features arrive with their own script on first use.
async function newScratch(): Promise<void> {
  await loadFeatures();
  actions.newTab?.();
}

function Action(props: { label: string; hint?: string; onClick?: () => void }) {
  return (
    <button type="button" className="action" disabled={!props.onClick} onClick={props.onClick}>
      <span>{props.label}</span>
      {props.hint && <kbd>{props.hint}</kbd>}
    </button>
  );
}

// Which recent folders are still there, asked once for the whole list; unknown until the shell answers.
function useExisting(recent: readonly string[]): Map<string, boolean> {
  const [known, setKnown] = useState(() => new Map<string, boolean>());
  const key = recent.join("\n");
  useEffect(() => {
    if (recent.length === 0) return;
    let live = true;
    commandBridge.pathsExist([...recent]).then(
      (answers) => live && setKnown(new Map(recent.map((p, i) => [p, answers[i] !== false]))),
      () => undefined,
    );
    return () => {
      live = false;
    };
    // The joined key stands for the list's contents.
  }, [key]);
  return known;
}

function RecentRow({ path, missing }: { path: string; missing: boolean }) {
  const open = () => (missing ? toast(F.wasMoved(path), "err") : void actions.openFolder(path));
  return (
    <li>
      <button
        type="button"
        className={missing ? "recent-row missing" : "recent-row"}
        title={missing ? F.notFoundTitle(path) : path}
        onClick={open}
        onContextMenu={(e) =>
          registerContextMenu(e, [
            { label: F.open, disabled: missing, run: () => actions.openFolder(path) },
            { label: F.reveal(PLATFORM), disabled: missing, run: () => commandBridge.reveal(path) },
            {
              label: F.copyPath,
              run: async () => {
                await copyText(path);
                toast(F.pathCopied);
              },
            },
            SEPARATOR,
            { label: F.removeFromList, run: () => (actions.removeRecent ?? removeRecent)(path) },
          ])
        }
      >
        <Icon name="folder" size={16} />
        <span className="recent-name">{lastSegment(path)}</span>
        <span className="dim recent-path">{missing ? F.notFound : path}</span>
      </button>
    </li>
  );
}

function RecentFolders({ recent, existing }: { recent: string[]; existing: Map<string, boolean> }) {
  return (
    <section className="recent" aria-labelledby="recent-title">
      <h2 id="recent-title">{START_TEXTS.recentTitle}</h2>
      {recent.length === 0 ? (
        <p className="dim">{START_TEXTS.recentEmpty}</p>
      ) : (
        <ul>
          {recent.map((path) => (
            <RecentRow key={path} path={path} missing={existing.get(path) === false} />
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

export function StartScreen({ onPasteCurl }: { onPasteCurl?: () => void }) {
  const wsError = useStore((s) => s.wsError);
  const recent = useStore((s) => s.recent);
  const existing = useExisting(recent);
  const lost = wsError !== null && recent.length > 0 && existing.get(recent[0]) === false ? recent[0] : null;
  const newFolder = (thenImport: boolean) => (actions.openNewFolder ?? openNewFolder)(thenImport);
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
        {lost !== null ? (
          <div className="start-warning" role="alert">
            <Icon name="warning" size={16} />
            <p>
              {F.couldntOpen}
              <strong>{lastSegment(lost)}</strong>
              {F.movedOrDeleted}
            </p>
            <button type="button" className="btn btn-small" onClick={() => (actions.removeRecent ?? removeRecent)(lost)}>
              {F.removeFromList}
            </button>
          </div>
        ) : (
          wsError && (
            <p className="error" role="alert">
              {wsError}
            </p>
          )
        )}
        <div className="actions">
          <Action label={START_TEXTS.createFolder} onClick={() => newFolder(false)} />
          <Action label={START_TEXTS.openFolder} hint={`${MOD} O`} onClick={() => void actions.openFolder()} />
          <Action label={START_TEXTS.importCollection} onClick={() => newFolder(true)} />
          <Action label={START_TEXTS.scratch} hint={`${MOD} N`} onClick={() => void newScratch()} />
          <Action
            label={START_TEXTS.pasteCurl}
            hint={`${MOD} I`}
            onClick={onPasteCurl ?? (() => actions.openImport([], "paste"))}
          />
        </div>
        <RecentFolders recent={recent} existing={existing} />
      </div>
      <SampleCard />
    </div>
  );
}
