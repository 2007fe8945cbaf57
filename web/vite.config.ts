/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  define: {
    // Test-only hooks are compiled in only for e2e builds; otherwise the branches are dropped.
    __TAVRIN_TEST_HOOKS__: JSON.stringify(process.env.TAVRIN_TEST_HOOKS === "1"),
  },
  build: {
    outDir: process.env.TAVRIN_UI_OUT || "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    clearMocks: true,
    restoreMocks: true,
  },
});
