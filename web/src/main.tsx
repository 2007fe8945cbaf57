import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { startBridge } from "./bridge";
import { App } from "./app/App";

startBridge();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
