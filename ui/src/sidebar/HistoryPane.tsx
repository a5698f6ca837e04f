// The History tab lives with the history feature; the sidebar loads it through this name.
export { default } from "../history/HistoryPane";
