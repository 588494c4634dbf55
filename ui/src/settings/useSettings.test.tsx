import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createFakeHost } from "../host";
import type { FakeHostOptions, Host } from "../host";
import { DEFAULT_SETTINGS, useSettings } from "./useSettings";

afterEach(cleanup);

function mount(opts: FakeHostOptions = {}, host: Host = createFakeHost(opts)) {
  const hook = renderHook(() => useSettings(host));
  const settle = () => act(async () => {});
  return { host, hook, settle, values: () => hook.result.current.values };
}
const sets = (host: Host) => (host as ReturnType<typeof createFakeHost>).calls.filter((c) => c.name === "store.set").map((c) => c.args);

describe("useSettings", () => {
  it("starts from the defaults, writes nothing until a change, then the changed key alone", async () => {
    const m = mount();
    await m.settle();
    expect(m.values()).toEqual({
      darkMode: false,
      autoMode: false,
      plainTheme: false,
      uprightPhotos: true,
      keepPhotoData: true,
      keepDates: true,
      trashOriginals: true,
      losslessJpeg: false,
    });
    expect(sets(m.host)).toEqual([]);
    act(() => m.hook.result.current.toggle("uprightPhotos"));
    await m.settle();
    expect(sets(m.host)).toEqual([{ path: "settings.json", key: "uprightPhotos", value: false }]);
    expect((m.host as ReturnType<typeof createFakeHost>).files["settings.json"]).toEqual({ uprightPhotos: false });
    // A change that changes nothing writes nothing.
    act(() => m.hook.result.current.update(() => ({ uprightPhotos: false })));
    await m.settle();
    expect(sets(m.host)).toHaveLength(1);
  });

  it("applies each stored key, a stored false over a default true; absent and null keys keep their defaults", async () => {
    const m = mount({ store: { "settings.json": { keepPhotoData: false, uprightPhotos: null, plainTheme: true } } });
    await m.settle();
    expect(m.values()).toEqual({ ...DEFAULT_SETTINGS, keepPhotoData: false, uprightPhotos: true, plainTheme: true });
    expect(sets(m.host)).toEqual([]); // loading is not a change
    act(() => m.hook.result.current.update((v) => ({ keepPhotoData: !v.keepPhotoData, darkMode: true })));
    await m.settle();
    expect(sets(m.host).map((c) => [c.key, c.value])).toEqual([
      ["darkMode", true],
      ["keepPhotoData", true],
    ]);
  });

  it("without a store keeps the defaults and saves nothing for the whole run", async () => {
    const host = createFakeHost();
    host.store.load = () => Promise.reject("No such file or directory (os error 2)");
    const m = mount({}, host);
    await m.settle();
    act(() => m.hook.result.current.toggle("keepPhotoData"));
    await m.settle();
    expect(m.values().keepPhotoData).toBe(!DEFAULT_SETTINGS.keepPhotoData); // on screen, changed
    expect(host.calls.filter((c) => c.name === "store.set" || c.name === "store.save")).toEqual([]);
  });
});
