// The middle of the top bar: the open folder, the search button that opens the palette, the environment
// pill with its menu, and the settings button. The palette itself loads on first use.
import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from "react";
import { modifierLabel } from "../common/platform";
import { Icon } from "../frame/icons";
import { actions } from "../spine/actions";
import { envColour } from "../spine/format";
import { getState, setState, useStore } from "../spine/store";
import { closePalette, openPalette, usePaletteOpen } from "./host";
import { PALETTE_TEXTS } from "./texts";
import "./palette.css";

const Palette = lazy(() => import("./Palette"));

const MOD = modifierLabel(typeof navigator === "undefined" ? "" : navigator.platform);
const MOD_PLUS = MOD === "⌘" ? "⌘" : "Ctrl+";

// The parent folder with the home folder shortened to "~/".
export function crumbParent(root: string): string {
  const trimmed = root.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  const parent = at < 0 ? "" : trimmed.slice(0, at + 1);
  return parent.replace(/^\/(home|Users)\/[^/]+\//, "~/");
}

function EnvMenu({ anchor }: { anchor: HTMLElement | null }) {
  const names = useStore((s) => s.workspace?.environments?.names ?? []);
  const current = useStore((s) => s.envName);
  const [find, setFind] = useState("");
  const menu = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [pos, setPos] = useState({ top: 40, left: 0 });

  useLayoutEffect(() => {
    const box = anchor?.getBoundingClientRect();
    if (box) setPos({ top: box.bottom + 4, left: Math.max(8, Math.min(box.left, window.innerWidth - 288)) });
    field.current?.focus();
  }, [anchor]);

  useEffect(() => {
    const down = (e: PointerEvent) => {
      const t = e.target as Node;
      if (menu.current?.contains(t) || anchor?.contains(t)) return;
      setState({ envMenu: false });
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [anchor]);

  const shown = names.filter((n) => n.toLowerCase().includes(find.toLowerCase()));
  const choose = (name: string | null) => {
    actions.setEnv(name);
    anchor?.focus();
  };
  return (
    <div
      ref={menu}
      className="env-menu"
      style={pos}
      role="dialog"
      aria-label={PALETTE_TEXTS.switchEnv}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.stopPropagation();
          e.preventDefault();
          setState({ envMenu: false });
          anchor?.focus();
        }
        if (e.key === "Enter" && e.target === field.current && shown[0]) choose(shown[0]);
      }}
    >
      <input
        ref={field}
        className="field"
        aria-label={PALETTE_TEXTS.findEnv}
        placeholder={PALETTE_TEXTS.findEnvPlaceholder}
        value={find}
        onChange={(e) => setFind(e.target.value)}
      />
      {shown.map((name) => (
        <button key={name} type="button" className="env-menu-row" onClick={() => choose(name)}>
          <span className="env-menu-check" aria-hidden="true">
            {name === current ? "✓" : ""}
          </span>
          <span className="env-dot" style={{ background: envColour(name) }} aria-hidden="true" />
          <span className="grow">{name}</span>
          {names.indexOf(name) < 9 && <kbd className="kbd">{`${MOD_PLUS}${names.indexOf(name) + 1}`}</kbd>}
        </button>
      ))}
      {shown.length === 0 && <p className="env-menu-note">{names.length === 0 ? PALETTE_TEXTS.noEnvsYet : PALETTE_TEXTS.noMatch}</p>}
      <hr />
      <button type="button" className="env-menu-row" onClick={() => choose(null)}>
        <span className="env-menu-check" aria-hidden="true">
          {current === null ? "✓" : ""}
        </span>
        <span className="grow">{PALETTE_TEXTS.noEnvironment}</span>
        <kbd className="kbd">{`${MOD_PLUS}0`}</kbd>
      </button>
      <button type="button" className="env-menu-row" onClick={() => actions.showView("environments")}>
        <span className="env-menu-check" aria-hidden="true" />
        <span className="grow">{PALETTE_TEXTS.manageEnvsMenu}</span>
        <kbd className="kbd">{`${MOD_PLUS}E`}</kbd>
      </button>
    </div>
  );
}

export function PaletteHost() {
  const open = usePaletteOpen();
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <Palette
        initial={open.initial}
        onClose={closePalette}
        onImport={(tab) => actions.openImport([], tab, tab === "file")}
      />
    </Suspense>
  );
}

export function TopBarMiddle() {
  const workspace = useStore((s) => s.workspace);
  const envName = useStore((s) => s.envName);
  const envMenu = useStore((s) => s.envMenu);
  const view = useStore((s) => s.view);
  const pill = useRef<HTMLButtonElement>(null);
  return (
    <div className="topbar-middle" data-halvero-drag-region="">
      {workspace && (
        <button type="button" className="crumb" title={workspace.root} onClick={() => void actions.openFolder()}>
          {crumbParent(workspace.root)}
          <b>{workspace.name}</b>
        </button>
      )}
      <span className="topbar-gap" data-halvero-drag-region="" />
      <button type="button" className="search-btn" aria-label={PALETTE_TEXTS.searchButton} onClick={() => openPalette()}>
        <Icon name="search" size={14} />
        <span>{PALETTE_TEXTS.placeholder}</span>
        <kbd className="kbd">{MOD === "⌘" ? "⌘ K" : "Ctrl K"}</kbd>
      </button>
      <span className="topbar-gap" data-halvero-drag-region="" />
      {workspace && (
        <button
          ref={pill}
          type="button"
          className="env-pill"
          aria-label={PALETTE_TEXTS.switchEnv}
          aria-expanded={envMenu}
          data-env-pill=""
          onClick={() => setState({ envMenu: !getState().envMenu })}
        >
          <span className="env-dot" style={{ background: envColour(envName) }} aria-hidden="true" />
          {envName ?? PALETTE_TEXTS.noEnvironment}
        </button>
      )}
      {envMenu && workspace && <EnvMenu anchor={pill.current} />}
      <button
        type="button"
        className="icon-btn"
        aria-label={PALETTE_TEXTS.settings}
        title={PALETTE_TEXTS.settingsTip(MOD_PLUS)}
        onClick={() => actions.showView(view === "settings" ? "workspace" : "settings")}
      >
        <Icon name="settings" size={16} />
      </button>
    </div>
  );
}
