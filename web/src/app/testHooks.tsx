// Hooks for end-to-end tests; App renders this only when __TAVRIN_TEST_HOOKS__
// is set, so normal builds contain none of it.
import { useEffect } from "react";
import { create } from "zustand";
import { call } from "../bridge";
import { notify } from "../ui/notices/noticeStore";

const useCrashRequest = create<{ crash: boolean }>()(() => ({ crash: false }));

declare global {
  interface Window {
    __tavrinTest?: {
      crash: () => void;
      notify: typeof notify;
      call: typeof call;
    };
  }
}

/** Lives inside the crash boundary; throws on the render after `crash()`. */
export function TestHooks() {
  const crash = useCrashRequest((s) => s.crash);
  useEffect(() => {
    window.__tavrinTest = {
      crash: () => useCrashRequest.setState({ crash: true }),
      notify,
      call,
    };
  }, []);
  if (crash) throw new Error("Test crash requested");
  return null;
}
