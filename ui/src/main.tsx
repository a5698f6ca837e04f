// Entry module. The error reports are imported first so that a failure anywhere later in the boot is seen;
// the store (through the boot) is evaluated before the first render and applies the user's appearance.
import "./spine/report-errors";
import "./styles.css";
import { boot } from "./spine/boot";

const container = document.getElementById("root");
if (container) void boot(container);
