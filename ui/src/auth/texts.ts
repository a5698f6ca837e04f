// Every text the auth editor and its token panel show.

export const AUTH_TEXTS = {
  type: "Type",
  inheritFolder: "From the parent folder",
  inheritRequest: "From the folder",
  groupHeader: "Header",
  groupSigned: "Signed when sent",
  none: "None",
  bearer: "Bearer",
  basic: "Basic",
  custom: "Custom Authorization header",
  bearerToken: "Bearer token",
  token: "Token",
  username: "Username",
  password: "Password",
  customField: "Authorization header",
  hintInheritFolder: "Requests in this folder use the parent folder's auth.",
  hintInheritRequest:
    "Uses the auth set on the folder (Folder settings), if any. Requests without auth or an Authorization header do this anyway.",
  hintNoneFolder: "Requests in this folder send no auth unless they set their own.",
  hintNoneRequest: "No auth is sent. Requests without auth use their folder's.",
  hintBasic: "Stored as user:password and Base64-encoded when sent. Keep secrets in the private env file or the keychain.",
  hintSigned: (hint: string) =>
    `${hint} Saved as a # @auth line; other tools ignore it. Put secrets in {{variables}}, not here.`,
  hintHeader: "Stored as the Authorization header. Use {{variables}} so secrets stay out of git.",
  // The OAuth 2 token panel.
  desktopOnly: "Getting tokens works in the desktop app.",
  cached: "Token cached",
  expiresIn: (minutes: number) => `, expires in ${minutes} min`,
  expired: ", expired",
  canRefresh: ", can refresh",
  noToken: "No token yet: one is fetched on the first send.",
  getToken: "Get new token",
  gettingToken: "Getting token…",
  forget: "Forget",
} as const;
