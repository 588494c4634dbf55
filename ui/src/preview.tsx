import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { HostProvider, getHost } from "./host";
import { idbHandoff } from "./preview/handoff";
import { Preview } from "./preview/Preview";
import "../styles.css";

document.documentElement.dataset.page = "preview";
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <HostProvider host={getHost()}>
      <Preview handoff={idbHandoff} />
    </HostProvider>
  </StrictMode>,
);
