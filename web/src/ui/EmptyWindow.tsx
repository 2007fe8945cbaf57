import { TitleBar } from "./window/TitleBar";

/** Shown until the home page exists: just the header and an empty dark window. */
export function EmptyWindow() {
  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      <main className="flex-1" />
    </div>
  );
}
