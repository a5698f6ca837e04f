// Screen-reader announcements: a polite status region and an assertive alert region. Every announcement
// is a new element (keyed by its counter), so the same text said twice is read twice.
import { useStore } from "../spine/store";

export function Announcer() {
  const { text, n, urgent } = useStore((s) => s.announce);
  const say = n > 0 ? <span key={n}>{text}</span> : null;
  return (
    <>
      <div className="sr-only" role="status" aria-live="polite" data-announcer="polite">
        {!urgent && say}
      </div>
      <div className="sr-only" aria-live="assertive" data-announcer="urgent">
        {urgent && say}
      </div>
    </>
  );
}
