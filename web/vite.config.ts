import { defineConfig } from "vite";

// The server embeds exactly what this build writes: index.html, the files of public/, one script
// and one style sheet under assets/. Its content security policy forbids inline script and style,
// so nothing may be inlined into the page.
export default defineConfig({
  base: "/",
  build: {
    target: "es2020",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
});
