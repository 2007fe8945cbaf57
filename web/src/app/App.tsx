import { useEffect } from "react";
import { NoticeArea } from "../ui/notices/NoticeArea";
import { HomePage } from "../ui/home/HomePage";
import { Workspace } from "../ui/workspace/Workspace";
import { useCurrentStoryId } from "../project/storyMirror";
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
  // The home page shows while no project is open, the workspace while one is.
  const storyId = useCurrentStoryId();

  return (
    <>
      <CrashBoundary>
        <div className="h-full">
          {storyId === null ? <HomePage /> : <Workspace />}
        </div>
        {__TAVRIN_TEST_HOOKS__ && <TestHooks />}
      </CrashBoundary>
      <SavingOverlay />
      <NoticeArea />
    </>
  );
}
