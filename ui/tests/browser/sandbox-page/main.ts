// A bare page that offers the script sandbox to the browser tests, built and served like the interface.
import { runScript } from "../../../src/sandbox/run";
import { scriptRequest } from "../../../src/sandbox/request";

Object.assign(window, { halveroSandbox: { runScript, scriptRequest } });
document.body.dataset.ready = "true";
