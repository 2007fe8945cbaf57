/** True only in builds made with TAVRIN_TEST_HOOKS=1 (e2e); see vite.config.ts. */
declare const __TAVRIN_TEST_HOOKS__: boolean;
