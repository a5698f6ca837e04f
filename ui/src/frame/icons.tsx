// The interface's icons, drawn here on a 24 × 24 grid. Each drawing is a list of strokes; a stroke marked
// `shape` is a closed area that the filled variants fill, and one marked `accent` is the secondary part that
// the two-tone variants soften. The six variants are ways of drawing the same strokes, so every icon has
// all six without six drawings each.
import type { SVGProps } from "react";

export type IconVariant = "Linear" | "Bold" | "Broken" | "Bulk" | "Outline" | "TwoTone";

interface Stroke {
  d: string;
  shape?: boolean;
  accent?: boolean;
  // Detail drawn inside a shape: cut out of the fill in the bold variant.
  inside?: boolean;
}

const s = (d: string, shape = false, accent = false): Stroke => ({ d, shape, accent });
// A detail inside a shape (always a secondary part).
const i = (d: string): Stroke => ({ d, accent: true, inside: true });

const DRAWINGS = {
  arrowLeft: [s("M19 12H5"), s("M11 6l-6 6 6 6")],
  arrowRight: [s("M5 12h14"), s("M13 6l6 6-6 6")],
  arrowDown: [s("M12 5v14"), s("M6 13l6 6 6-6")],
  chevronRight: [s("M9.5 6l6 6-6 6")],
  chevronDown: [s("M6 9.5l6 6 6-6")],
  import: [s("M12 3.5v11"), s("M7.5 10l4.5 4.5 4.5-4.5"), s("M4 16.5v1.5a2.5 2.5 0 0 0 2.5 2.5h11a2.5 2.5 0 0 0 2.5-2.5v-1.5", false, true)],
  refresh: [s("M19.5 12a7.5 7.5 0 1 1-2.2-5.3"), s("M19.5 4.5v4h-4", false, true)],
  keyboard: [
    s("M3 7.5A2.5 2.5 0 0 1 5.5 5h13A2.5 2.5 0 0 1 21 7.5v9a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 16.5z", true),
    i("M7 9.5h.01M10.5 9.5h.01M14 9.5h.01M17 9.5h.01M7 12.5h.01M17 12.5h.01M8.5 15.5h7"),
  ],
  document: [
    s("M6.5 3h7l5 5v10.5A2.5 2.5 0 0 1 16 21H8a2.5 2.5 0 0 1-2.5-2.5v-13A2.5 2.5 0 0 1 6.5 3z", true),
    i("M13.5 3v5h5M9 13h6M9 16.5h4"),
  ],
  documents: [
    s("M8.5 2.5h6l4.5 4.5v9a2 2 0 0 1-2 2h-8.5a2 2 0 0 1-2-2v-11.5a2 2 0 0 1 2-2z", true),
    s("M5.5 6.5h-.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2v-.5", false, true),
  ],
  copy: [
    s("M9 8.5A1.5 1.5 0 0 1 10.5 7h8A1.5 1.5 0 0 1 20 8.5v10a1.5 1.5 0 0 1-1.5 1.5h-8A1.5 1.5 0 0 1 9 18.5z", true),
    s("M15 7V5.5A1.5 1.5 0 0 0 13.5 4h-8A1.5 1.5 0 0 0 4 5.5v10A1.5 1.5 0 0 0 5.5 17H9", false, true),
  ],
  add: [s("M12 5v14M5 12h14")],
  filter: [s("M4 5.5h16l-6 7.5v5l-4 2v-7z", true)],
  flash: [s("M13.5 2.5L5.5 13.5h6l-1 8 8-11h-6z", true)],
  send: [s("M4 4.5l16.5 7.5L4 19.5l2.5-7.5z", true), i("M6.5 12h6")],
  trash: [
    s("M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12z", true),
    s("M4 7h16M9.5 7V4.5h5V7", false, true),
    i("M10 11v6M14 11v6"),
  ],
  folder: [s("M3 7.5A2.5 2.5 0 0 1 5.5 5h4l2 2.5h7A2.5 2.5 0 0 1 21 10v7.5a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z", true)],
  warning: [s("M10.3 4.4L2.9 17.2A2 2 0 0 0 4.6 20.2h14.8a2 2 0 0 0 1.7-3L13.7 4.4a2 2 0 0 0-3.4 0z", true), i("M12 9.5v4M12 16.8h.01")],
  globe: [s("M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", true), i("M3 12h18M12 3c2.5 2.5 3.5 5.5 3.5 9s-1 6.5-3.5 9c-2.5-2.5-3.5-5.5-3.5-9s1-6.5 3.5-9z")],
  code: [s("M8 7l-5 5 5 5M16 7l5 5-5 5"), s("M13.5 4.5l-3 15", false, true)],
  hierarchy: [
    s("M4 3.5h5v5H4z", true),
    s("M15 10.5h5v5h-5zM15 17h5v4h-5z", true, true),
    s("M6.5 8.5v10H15M6.5 13H15", false, true),
  ],
  search: [s("M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z", true), s("M16 16l4.5 4.5", false, true)],
  eye: [s("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z", true), i("M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z")],
  eyeSlash: [
    s("M6.3 6.9C3.9 8.5 2.5 12 2.5 12s3.5 6.5 9.5 6.5c1.9 0 3.5-.6 4.9-1.5M9.9 5.7c.7-.1 1.4-.2 2.1-.2 6 0 9.5 6.5 9.5 6.5s-.9 1.7-2.6 3.4"),
    s("M3.5 3.5l17 17M9.9 9.9a3 3 0 0 0 4.2 4.2", false, true),
  ],
  lock: [
    s("M5 11.5A1.5 1.5 0 0 1 6.5 10h11a1.5 1.5 0 0 1 1.5 1.5v7.5a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2z", true),
    s("M8 10V7.5a4 4 0 0 1 8 0V10", false, true),
    i("M12 14.5v2.5"),
  ],
  settings: [
    s(
      "M10.3 3.6a1.7 1.7 0 0 1 3.4 0l.2 1a1.7 1.7 0 0 0 2.4 1l.9-.5a1.7 1.7 0 0 1 2.4 2.4l-.5.9a1.7 1.7 0 0 0 1 2.4l1 .2a1.7 1.7 0 0 1 0 3.4l-1 .2a1.7 1.7 0 0 0-1 2.4l.5.9a1.7 1.7 0 0 1-2.4 2.4l-.9-.5a1.7 1.7 0 0 0-2.4 1l-.2 1a1.7 1.7 0 0 1-3.4 0l-.2-1a1.7 1.7 0 0 0-2.4-1l-.9.5a1.7 1.7 0 0 1-2.4-2.4l.5-.9a1.7 1.7 0 0 0-1-2.4l-1-.2a1.7 1.7 0 0 1 0-3.4l1-.2a1.7 1.7 0 0 0 1-2.4l-.5-.9a1.7 1.7 0 0 1 2.4-2.4l.9.5a1.7 1.7 0 0 0 2.4-1z",
      true,
    ),
    i("M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z"),
  ],
  clock: [s("M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", true), i("M12 7.5V12l3 2")],
  link: [s("M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1"), s("M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1", false, true)],
  pause: [s("M7 5h3v14H7zM14 5h3v14h-3z", true)],
  play: [s("M7 4.5v15l12-7.5z", true)],
} satisfies Record<string, Stroke[]>;

export type IconName = keyof typeof DRAWINGS;
export const ICON_NAMES = Object.keys(DRAWINGS) as IconName[];

const WIDTH: Record<IconVariant, number> = { Linear: 1.5, Bold: 1.5, Broken: 1.5, Bulk: 1.5, Outline: 1.1, TwoTone: 1.5 };

function strokeProps(stroke: Stroke, variant: IconVariant): SVGProps<SVGPathElement> {
  const filled = stroke.shape && (variant === "Bold" || variant === "Bulk");
  const soft = (variant === "TwoTone" || variant === "Bulk") && stroke.accent;
  return {
    d: stroke.d,
    fill: filled ? "currentColor" : "none",
    fillOpacity: variant === "Bulk" ? 0.35 : undefined,
    stroke: "currentColor",
    strokeOpacity: soft ? 0.45 : undefined,
    // A broken line: each stroke keeps one short gap near its end.
    pathLength: variant === "Broken" ? 100 : undefined,
    strokeDasharray: variant === "Broken" ? "72 9 100" : undefined,
  };
}

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "name"> {
  name: IconName;
  variant?: IconVariant;
  size?: number | string;
}

// Decorative unless given a title through aria-label; the colour is the text's.
export function Icon({ name, variant = "Linear", size = 24, ...rest }: IconProps) {
  const labelled = rest["aria-label"] !== undefined;
  return (
    <svg
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill="none"
      strokeWidth={WIDTH[variant]}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={labelled ? undefined : true}
      role={labelled ? "img" : undefined}
      focusable="false"
      className="icon"
      {...rest}
    >
      {(DRAWINGS[name] as Stroke[]).map((stroke, n) => {
        // Bold fills the shapes, so the detail drawn inside them is cut out in the background colour.
        const onFill = variant === "Bold" && stroke.inside === true;
        return <path key={n} {...strokeProps(stroke, variant)} style={onFill ? { stroke: "var(--panel)" } : undefined} />;
      })}
    </svg>
  );
}
