// The busy indicator: the product mark with the accent stepping from segment to segment, one fifth of a
// 1.5-second cycle each. Without motion (the user asked for less) it is the still mark.
import { Mark } from "../view/Mark";

export function Loader({ size = 16, label }: { size?: number; label?: string }) {
  return (
    <span className="loader" role={label ? "status" : undefined} aria-label={label}>
      <Mark size={size} spinning />
    </span>
  );
}
