import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HostProvider, createFakeHost } from "../host";
import { Frame } from "./Frame";
import { holdReady, markReadyWhenSettled } from "./ready";

afterEach(() => {
  cleanup();
  delete document.documentElement.dataset.ready;
});

function gate() {
  let open!: () => void;
  let refuse!: (e: Error) => void;
  const promise = new Promise<void>((resolve, reject) => {
    open = resolve;
    refuse = reject;
  });
  return { promise, open, refuse };
}
const settle = () => act(async () => {});

describe("the page's ready signal", () => {
  it("marks the element once every held request has settled, a refused one included", async () => {
    const el = document.createElement("div");
    const [a, b] = [gate(), gate()];
    holdReady(a.promise);
    holdReady(b.promise).catch(() => {});
    markReadyWhenSettled(el);
    await settle();
    expect(el.dataset.ready).toBeUndefined();
    a.open();
    await settle();
    expect(el.dataset.ready).toBeUndefined();
    b.refuse(new Error("Not allowed"));
    await settle();
    expect(el.dataset.ready).toBe("true");
  });

  it("waits for the lists' drop subscriptions and the stored settings", async () => {
    const host = createFakeHost();
    const [drops, store] = [gate(), gate()];
    const subscribe = host.onDragDrop;
    let lists = 0;
    host.onDragDrop = async (handler) => {
      lists++;
      await drops.promise;
      return subscribe(handler);
    };
    const load = host.store.load;
    host.store.load = async (path) => {
      await store.promise;
      return load(path);
    };
    render(
      <HostProvider host={host}>
        <Frame />
      </HostProvider>,
    );
    await settle();
    expect(lists).toBe(3); // one list in each work tab
    expect(document.documentElement.dataset.ready).toBeUndefined();
    drops.open();
    await settle();
    expect(document.documentElement.dataset.ready).toBeUndefined();
    store.open();
    await settle();
    expect(document.documentElement.dataset.ready).toBe("true");
  });
});
