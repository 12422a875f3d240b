import { gzipSync } from "node:zlib";
import { defineConfig, type Plugin } from "vite";

// Script and style sheet together stay under this many gzip bytes: the page must load fast on a
// phone over a weak LAN connection.
const GZIP_BUDGET = 60 * 1024;

function sizeBudget(): Plugin {
  return {
    name: "orvane-size-budget",
    apply: "build",
    // After every plugin has added its files (the style sheet comes late).
    writeBundle(_options, bundle) {
      let total = 0;
      const lines: string[] = [];
      for (const [name, item] of Object.entries(bundle)) {
        if (!/\.(js|css)$/.test(name)) continue;
        const source = item.type === "chunk" ? item.code : item.source;
        const size = gzipSync(typeof source === "string" ? Buffer.from(source) : source, { level: 9 }).length;
        total += size;
        lines.push(`${name} ${size} B gzip`);
      }
      if (total > GZIP_BUDGET) {
        this.error(`script and style sheet are ${total} B gzip, over the budget of ${GZIP_BUDGET} B:\n${lines.join("\n")}`);
      }
      if (process.env.ORVANE_WEB_SIZES) this.warn(`${lines.join(", ")}; total ${total} B gzip`);
    },
  };
}

// The server embeds exactly what this build writes: index.html, the files of public/, one script
// and one style sheet under assets/. Its content security policy forbids inline script and style,
// so nothing may be inlined into the page.
export default defineConfig({
  base: "/",
  plugins: [sizeBudget()],
  build: {
    target: "es2020",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
});
