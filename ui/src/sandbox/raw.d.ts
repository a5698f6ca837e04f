// The script files of the sandbox and of its extensions are bundled as text (Vite's ?raw) and run only
// inside the worker.
declare module "*/helper-library.js?raw" {
  const text: string;
  export default text;
}

declare module "*/worker-runtime.js?raw" {
  const text: string;
  export default text;
}

declare module "*/check.js?raw" {
  const text: string;
  export default text;
}
