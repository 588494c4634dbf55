import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { CLOSE_PREVIEW_EVENT, HostProvider, createFakeHost } from "../host";
import type { Handoff } from "./handoff";
import { Preview } from "./Preview";

afterEach(cleanup);

const slot = (v: string | null): Handoff => ({ put: async () => {}, take: async () => v });

async function mount(v: string | null) {
  const host = createFakeHost({ label: "preview" });
  render(
    <HostProvider host={host}>
      <Preview handoff={slot(v)} />
    </HostProvider>,
  );
  await act(async () => {});
  return host;
}

describe("preview page", () => {
  it("shows the handed-over picture and closes on a click", async () => {
    const host = await mount("data:image/png;base64,QUJD");
    expect(screen.getByAltText("Crop preview").getAttribute("src")).toBe("data:image/png;base64,QUJD");
    expect(screen.getByText("Space / Esc / click to close")).toBeTruthy();
    expect(host.closed).toBe(false);
    fireEvent.click(screen.getByAltText("Crop preview"));
    expect(host.closed).toBe(true);
  });

  it.each([" ", "Escape"])("closes on %j", async (key) => {
    const host = await mount("data:image/png;base64,QUJD");
    fireEvent.keyDown(window, { key });
    expect(host.closed).toBe(true);
  });

  it("without a picture shows No preview, ignores clicks and still closes on the close event", async () => {
    const host = await mount(null);
    fireEvent.click(screen.getByText("No preview"));
    expect(host.closed).toBe(false);
    await act(async () => host.hostEmit(CLOSE_PREVIEW_EVENT));
    expect(host.closed).toBe(true);
  });

  it("still shows the picture and closes on keys when the close event cannot be subscribed", async () => {
    const host = createFakeHost({ label: "preview" });
    host.events.listen = () => Promise.reject("not allowed");
    render(
      <HostProvider host={host}>
        <Preview handoff={slot("data:image/png;base64,QUJD")} />
      </HostProvider>,
    );
    await act(async () => {});
    expect(screen.getByAltText("Crop preview")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(host.closed).toBe(true);
  });
});
