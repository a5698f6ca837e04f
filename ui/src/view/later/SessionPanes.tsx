// Stands in for the WebSocket, event-stream and gRPC panels until they are built; they load on first use.
import type { PaneKind } from "../shortcuts";
import { VIEW_TEXTS } from "../texts";

const NAMES: Record<Exclude<PaneKind, "http">, string> = {
  ws: "The WebSocket panel",
  sse: "The event-stream panel",
  grpc: "The gRPC panel",
};

export default function SessionPanes({ kind }: { kind: Exclude<PaneKind, "http"> }) {
  return (
    <section className="empty-view">
      <p className="dim-text">{VIEW_TEXTS.notBuilt(NAMES[kind])}</p>
    </section>
  );
}
