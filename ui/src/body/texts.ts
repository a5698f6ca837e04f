// Every text the body editor shows.

export const BODY_TEXTS = {
  type: "Body type",
  types: { none: "None", json: "JSON", form: "Form", xml: "XML", text: "Text" },
  chooseFile: "Choose file…",
  chooseFileTip: "Send a file's contents: adds a < ./file line",
  chooseFileBrowser: "Files can only be sent from the desktop app",
  pickTitle: "Send a file in the body",
  invalidJson: "Not valid JSON",
  validJson: "Valid JSON",
  format: "Format",
  noBody: "This request has no body.",
  label: "Request body",
  formPlaceholder: "name=value&other=value",
  notFound: "not found",
  desktopOnly: "sent from the desktop app",
} as const;
