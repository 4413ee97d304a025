import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

declare const process: { env: Record<string, string | undefined> };

// Relative asset paths: the program serves the build from its own scheme.
export default defineConfig({
  base: "./",
  plugins: [react()],
  // The maker's host, shared with the back end's update endpoint (the CMake setting).
  define: {
    __TARVELIN_UPDATE_HOST__: JSON.stringify(
      process.env.TARVELIN_UPDATE_HOST || "updates.tarvelin.example",
    ),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Limits for a loaded machine: a test that is slow there is not a failing one. Tests wait
    // on conditions or on the fake clock, never on the wall clock.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
