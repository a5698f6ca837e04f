// The settings view: its sections in their groups. Loaded on first use. The editors of each section are
// not built yet, and the view says so rather than showing controls that do nothing.
import { actions } from "../spine/actions";
import { setState, useStore } from "../spine/store";
import { SECTIONS } from "./settings";
import { SETTINGS_TEXTS } from "./texts";

const GROUPS = [...new Set(SECTIONS.map((s) => s.group))];

export default function SettingsView() {
  const current = useStore((s) => s.settingsSection);
  const section = SECTIONS.find((s) => s.id === current) ?? SECTIONS[0];
  return (
    <div className="settings">
      <nav className="settings-nav" aria-label={SETTINGS_TEXTS.title}>
        <h1>{SETTINGS_TEXTS.title}</h1>
        {GROUPS.map((group) => (
          <div key={group} className="settings-group">
            <h2>{group}</h2>
            <ul>
              {SECTIONS.filter((s) => s.group === group).map((s) => (
                <li key={s.id}>
                  <button
                    type="button"
                    className="nav-row"
                    aria-current={s.id === section.id ? "page" : undefined}
                    onClick={() => setState({ settingsSection: s.id })}
                  >
                    {s.label}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        ))}
        <button type="button" className="btn" onClick={() => actions.showView("workspace")}>
          {SETTINGS_TEXTS.back}
        </button>
      </nav>
      <section className="settings-body" aria-labelledby="settings-section-title">
        <h2 id="settings-section-title">{section.label}</h2>
        <p className="dim-text">{SETTINGS_TEXTS.notBuilt(section.label)}</p>
      </section>
    </div>
  );
}
