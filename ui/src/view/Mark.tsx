import type { CSSProperties } from "react";

// The product mark: five ring segments, the last one in the accent colour. Both theme drawings are in the
// page; the style sheet shows the one of the current theme.

const LARGE = [
  "M137.1 12.36A116 116 0 0 1 235.17 83.61L194.52 100.45A72 72 0 0 0 133.65 56.22Z",
  "M240.79 100.92A116 116 0 0 1 203.34 216.21L174.76 182.75A72 72 0 0 0 198.01 111.19Z",
  "M188.61 226.91A116 116 0 0 1 67.39 226.91L90.38 189.39A72 72 0 0 0 165.62 189.39Z",
  "M52.66 216.21A116 116 0 0 1 15.21 100.92L57.99 111.19A72 72 0 0 0 81.24 182.75Z",
  "M20.83 83.61A116 116 0 0 1 118.9 12.36L122.35 56.22A72 72 0 0 0 61.48 100.45Z",
];

// At 32 pixels or less the thin ring and narrow gaps blur, so the small drawing is thicker with wider gaps.
const SMALL = [
  "M142.62 8.89A120 120 0 0 1 236.76 77.29L189.63 99.26A68 68 0 0 0 136.29 60.51Z",
  "M245.8 105.1A120 120 0 0 1 209.84 215.76L174.38 177.73A68 68 0 0 0 194.75 115.02Z",
  "M186.18 232.95A120 120 0 0 1 69.82 232.95L95.03 187.47A68 68 0 0 0 160.97 187.47Z",
  "M46.16 215.76A120 120 0 0 1 10.2 105.1L61.25 115.02A68 68 0 0 0 81.62 177.73Z",
  "M19.24 77.29A120 120 0 0 1 113.38 8.89L119.71 60.51A68 68 0 0 0 66.37 99.26Z",
];

const LIGHT = ["#C9CDD4", "#AEB4BD", "#939AA5", "#6F7682", "#1F5FD6"];
const DARK = ["#3E434C", "#535963", "#6E7480", "#959BA6", "#4C8DFF"];

// `spinning`: the loader's drawing, where the accent travels and the accent segment rests in grey. The
// style sheet animates each segment between the accent and its resting colour (`--rest`).
export function Mark({ size, spinning = false }: { size: number; spinning?: boolean }) {
  const paths = size <= 32 ? SMALL : LARGE;
  const drawing = (colours: string[], theme: string) => (
    <g className={`mark-${theme}`} style={{ "--lit": colours[4] } as CSSProperties}>
      {paths.map((d, i) => {
        const rest = spinning && i === 4 ? colours[2] : colours[i];
        return <path key={i} d={d} fill={rest} style={spinning ? ({ "--rest": rest } as CSSProperties) : undefined} />;
      })}
    </g>
  );
  return (
    <svg className="mark" viewBox="0 0 256 256" width={size} height={size} role="img" aria-label="Halvero">
      <title>Halvero</title>
      {drawing(LIGHT, "light")}
      {drawing(DARK, "dark")}
    </svg>
  );
}
