import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { loadBootSnapshots, startBridge } from "./bridge";
import { App } from "./app/App";

startBridge();

const container = document.getElementById("root")!;
const mount = () =>
  createRoot(container).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );

// When the core sent the home page as last drawn, let the browser show it before the first
// render takes the thread (the render then replaces it).
const hasFirstPaint = container.querySelector("[data-first-paint]") !== null;
void loadBootSnapshots().then(() => {
  if (hasFirstPaint) requestAnimationFrame(() => setTimeout(mount, 0));
  else mount();
});
