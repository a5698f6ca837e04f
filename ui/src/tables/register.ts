// Puts the headers, body, auth, assert and scripts editors into the request editor's panes. Each one
// loads the first time its tab is shown.
import { lazy } from "react";
import { registerPane } from "../editor/panes";

registerPane("headers", lazy(() => import("./tabs").then((m) => ({ default: m.HeadersTab }))));
registerPane("body", lazy(() => import("../body/BodyTab").then((m) => ({ default: m.BodyTab }))));
registerPane("auth", lazy(() => import("../auth/AuthTab").then((m) => ({ default: m.AuthTab }))));
registerPane("asserts", lazy(() => import("../asserts/AssertTab").then((m) => ({ default: m.AssertTab }))));
registerPane("scripts", lazy(() => import("../scripts/ScriptsTab").then((m) => ({ default: m.ScriptsTab }))));
