// What the reference resolver tells the user.

export const templateTexts = {
  noHeader: (token: string, name: string, request: string) =>
    `{{${token}}}: nothing at header ${name} in the last response of "${request}"`,
  bodyNotJson: (token: string, request: string, path: string) =>
    `{{${token}}}: the body of "${request}" is not JSON, so ${path} can't be read from it`,
  nothingAt: (token: string, path: string, request: string) =>
    `{{${token}}}: nothing at ${path} in the last response of "${request}"`,
  noStoredResponse: (token: string, request: string) =>
    `{{${token}}}: "${request}" has no stored response yet. Send it first`,
};
