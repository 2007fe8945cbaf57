import { useEffect } from "react";
import { NoticeArea } from "../ui/notices/NoticeArea";
import { EmptyWindow } from "../ui/EmptyWindow";
import { CrashBoundary } from "./CrashBoundary";
import { SavingOverlay } from "./SavingOverlay";
import { startInterface } from "./startup";
import { TestHooks } from "./testHooks";

/**
 * The interface root. The saving overlay and the notices sit outside the crash
 * boundary: the crash screen uses notices, and a close from the crash screen
 * still needs the overlay (and its retry) while the data is flushed.
 */
export function App() {
  useEffect(() => startInterface(), []);

  return (
    <>
      <CrashBoundary>
        <div className="h-full">
          <EmptyWindow />
        </div>
        {__TAVRIN_TEST_HOOKS__ && <TestHooks />}
      </CrashBoundary>
      <SavingOverlay />
      <NoticeArea />
    </>
  );
}
