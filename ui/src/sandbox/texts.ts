// Every text of the script sandbox that a user can see. The helper object's own messages (schema
// violations, date errors) live in helper-library.js, because the command-line tool shows them too.

export const texts = {
  cannotStart: (error: string) => `Scripts can't run here: ${error}`,
  workerDidNotLoad: "the script worker did not load",
  stopped: "The script was stopped after 5 s. Is there an endless loop?",
  fileOnlyInDesktop: (path: string) => `Script files like ${path} can only be read in the desktop app`,
};

// The texts the worker needs, handed to it as data inside its source.
export const workerTexts = {
  notAvailable: " is not available in Halvero scripts (no network access)",
  assertionFailed: "Assertion failed",
  assertionTest: "Assertion",
};
