import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HostProvider, createFakeHost } from "../host";
import type { FakeHost } from "../host";
import { ImageList, LeftHeader } from "./ImageList";
import type { ImageInfo, SortOrder } from "./logic";

afterEach(cleanup);

const img = (name: string, file_size: string): ImageInfo => ({ name, path: "/p/" + name, width: 4, height: 3, file_size });
const IMAGES = [img("dog.png", "3 KB"), img("Cat.png", "1 KB"), img("bird.png", "2 KB"), img("cat2.png", "5 KB")];

function Harness({ onSelect, masterIndex }: { onSelect: (i: number) => void; masterIndex?: number }) {
  const [sel, setSel] = useState(0);
  const [q, setQ] = useState("");
  const [sort, setSort] = useState<SortOrder>(null);
  const pick = (i: number) => {
    onSelect(i);
    setSel(i);
  };
  return (
    <>
      <LeftHeader label="Images" count={IMAGES.length} searchQuery={q} sortOrder={sort} onSearch={setQ} onSort={setSort} />
      <ImageList images={IMAGES} selectedIndex={sel} active onSelect={pick} onDrop={() => {}} searchQuery={q} sortOrder={sort} masterIndex={masterIndex} />
    </>
  );
}

function mount(props: { masterIndex?: number } = {}) {
  const onSelect = vi.fn();
  const host: FakeHost = createFakeHost();
  render(
    <HostProvider host={host}>
      <Harness onSelect={onSelect} {...props} />
    </HostProvider>,
  );
  return onSelect;
}
const names = () => [...document.querySelectorAll(".row-name")].map((e) => e.textContent);
const selected = () => document.querySelector(".row.selected .row-name")?.textContent;

describe("image list", () => {
  it("selects the first match on search, not on blanks, and says when nothing matches", () => {
    const onSelect = mount();
    const search = screen.getByLabelText("Search");
    fireEvent.change(search, { target: { value: "   " } });
    expect(onSelect).not.toHaveBeenCalled();
    expect(names()).toHaveLength(4);
    fireEvent.change(search, { target: { value: "CAT" } });
    expect(selected()).toBe("Cat.png");
    fireEvent.click(screen.getByTitle("Sort by file size"));
    fireEvent.click(screen.getByTitle("Sort by file size"));
    expect(screen.getByTitle("Sort by file size").textContent).toBe("Size ↓");
    fireEvent.change(search, { target: { value: "cat " } });
    expect(selected()).toBe("cat2.png");
    fireEvent.change(search, { target: { value: "zebra " } });
    expect(screen.getByText('No images match "zebra "')).toBeTruthy();
  });

  it("moves with arrow keys over the visible order, but not from an input field", () => {
    const onSelect = mount();
    fireEvent.click(screen.getByTitle("Sort by file size")); // asc: Cat, bird, dog, cat2
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(selected()).toBe("cat2.png");
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(onSelect).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByLabelText("Search"), { key: "ArrowUp" });
    expect(selected()).toBe("cat2.png");
    const up = new KeyboardEvent("keydown", { key: "ArrowUp", cancelable: true });
    act(() => void window.dispatchEvent(up));
    expect(up.defaultPrevented).toBe(true);
    expect(selected()).toBe("dog.png");
  });

  it("keeps the MASTER badge on its image wherever the sort puts it", () => {
    mount({ masterIndex: 0 });
    fireEvent.click(screen.getByTitle("Sort by file size"));
    fireEvent.click(screen.getByTitle("Sort by file size"));
    const badge = screen.getByText("MASTER");
    expect(badge.parentElement!.querySelector(".row-name")!.textContent).toBe("dog.png");
    expect(names()).toEqual(["cat2.png", "dog.png", "bird.png", "Cat.png"]);
  });

  it("keeps working without drops when the host refuses the drag subscription", async () => {
    const host = createFakeHost();
    host.onDragDrop = () => Promise.reject("not allowed");
    const onSelect = vi.fn();
    render(
      <HostProvider host={host}>
        <ImageList images={IMAGES} selectedIndex={0} active onSelect={onSelect} onDrop={() => {}} />
      </HostProvider>,
    );
    await act(async () => {});
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(onSelect).toHaveBeenCalledWith(1);
  });
});
