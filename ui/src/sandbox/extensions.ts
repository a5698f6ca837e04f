// Members that other modules add to the helper object. Each entry is the source text of one ES2020
// function expression, `function (h) { return { name: value } }`, called with the helper object built so
// far (so it can use h.isEqual, h.get, h.validateSchema) and returning the members to add. The assertion
// check (`halvero.check`) is added this way; the command-line tool passes the same texts to
// `halveroHelpers` in QuickJS.
export const helperExtensions: readonly string[] = [];
