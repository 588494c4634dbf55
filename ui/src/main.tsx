import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Frame } from "./frame/Frame";
import { HostProvider, getHost } from "./host";
import "../styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <HostProvider host={getHost()}>
      <Frame />
    </HostProvider>
  </StrictMode>,
);
