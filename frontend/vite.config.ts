/// <reference types="vitest/config" />
import { defineConfig } from "vite";

// The page is compiled into the program and served from our own URI scheme,
// so the output is kept flat and predictable: one script, one stylesheet and
// the icons as separate files (never inlined as data: URLs, which the
// Content-Security-Policy refuses for anything but images), all under
// /assets/ with a content hash in the name.
export default defineConfig({
  base: "/",
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // The page is read from the program's memory, never over a network; the
    // PDF renderer alone is most of the bundle.
    chunkSizeWarningLimit: 1200,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: "assets/[name].[hash].js",
        chunkFileNames: "assets/[name].[hash].js",
        assetFileNames: "assets/[name].[hash][extname]",
      },
    },
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    // A guard against a test that hangs, not a measure of speed: the
    // slowest test takes well under a second, but on two busy cores the
    // default five seconds is within reach.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
