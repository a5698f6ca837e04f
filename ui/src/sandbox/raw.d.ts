// The two script files of the sandbox are bundled as text (Vite's ?raw) and run only inside the worker.
declare module "*/helper-library.js?raw" {
  const text: string;
  export default text;
}

declare module "*/worker-runtime.js?raw" {
  const text: string;
  export default text;
}
