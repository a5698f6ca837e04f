// Entry module. The error reports are imported first so that a failure anywhere later in the boot is seen;
// the store (through the boot) is evaluated before the first render and applies the user's appearance.
import "./spine/report-errors";
import "./styles.css";
import { boot } from "./spine/boot";

const container = document.getElementById("root");
if (container) void boot(container);

// A constant in every build: normal builds drop this line and the module with it.
if (import.meta.env.VITE_HALVERO_TEST_HOOKS === "1") void import("./test-hooks");
