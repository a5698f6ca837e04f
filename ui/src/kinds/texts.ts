// What the request-kind helpers show the user.

export const kindTexts = {
  notValidJson: (message: string) => `Not valid JSON: ${message}`,
  binaryAsBase64: "Binary messages are written as base64",
  noCloseCode: "No close code",
  applicationCode: "Application code",
  unknownGraphqlError: "Unknown error",
  noSuchField: (prefix: string, key: string, message: string) => `${prefix}${key}: ${message} has no field "${key}"`,
  notAnEnumValue: (prefix: string, key: string, value: string, enumName: string, values: readonly string[]) =>
    `${prefix}${key}: "${value}" isn't a value of ${enumName} (${values.join(", ")})`,
};

export const closeCodeNames: Readonly<Record<number, string>> = {
  1000: "Normal closure",
  1001: "Going away",
  1002: "Protocol error",
  1003: "Unsupported data",
  1005: "No status received",
  1006: "Abnormal closure",
  1007: "Invalid payload",
  1008: "Policy violation",
  1009: "Message too big",
  1010: "Missing extension",
  1011: "Internal error",
  1012: "Service restart",
  1013: "Try again later",
  1014: "Bad gateway",
  1015: "TLS handshake failed",
};

export const callKindLabels = {
  unary: "Unary",
  server: "Server streaming",
  client: "Client streaming",
  bidi: "Bidirectional",
} as const;
