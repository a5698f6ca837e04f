// The layout worker: one request at a time, answered with the same counter; the offsets go back by transfer.
import { layoutText } from "./layout";

interface LayoutAsk {
  n: number;
  text: string;
  format: boolean;
}

self.onmessage = (event: MessageEvent<LayoutAsk>) => {
  const { n, text, format } = event.data;
  const layout = layoutText(text, format);
  (self as unknown as Worker).postMessage({ n, layout }, [layout.offsets.buffer]);
};
