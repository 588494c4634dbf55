// One tab's image list and its left header. The list owns no images: the tab hands them in with the
// selection, search and sort, and hears of clicks and drops through callbacks.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { holdReady } from "../frame/ready";
import { useHost } from "../host";
import type { Dropped } from "../host";
import { PictureIcon } from "../worktab/controls";
import { usePageKeys } from "../worktab/pageKeys";
import { arrowMove, nextSort, visibleRows } from "./logic";
import type { ImageInfo, SortOrder } from "./logic";

export function LeftHeader(props: {
  label: string;
  count: number;
  searchQuery: string;
  sortOrder: SortOrder;
  onSearch: (q: string) => void;
  onSort: (s: SortOrder) => void;
}) {
  const glyph = props.sortOrder === "asc" ? "↑" : props.sortOrder === "desc" ? "↓" : "⇅";
  return (
    <div className="left-header">
      <span className="left-label">{props.label}</span>
      {props.count > 0 && (
        <>
          <span className="left-count">{props.count}</span>
          <span className="left-spacer" />
          <button
            type="button"
            className={"sort-btn" + (props.sortOrder ? " on" : "")}
            title="Sort by file size"
            onClick={() => props.onSort(nextSort(props.sortOrder))}
          >
            {"Size " + glyph}
          </button>
          <input
            className="search"
            type="text"
            placeholder="Search…"
            aria-label="Search"
            value={props.searchQuery}
            onChange={(e) => props.onSearch(e.target.value)}
          />
        </>
      )}
    </div>
  );
}

export function ImageList(props: {
  images: ImageInfo[];
  selectedIndex: number;
  active: boolean;
  onSelect: (i: number) => void;
  onDrop: (dropped: Dropped) => void;
  masterIndex?: number | null;
  searchQuery?: string;
  sortOrder?: SortOrder;
}) {
  const host = useHost();
  const [dragOver, setDragOver] = useState(false);
  const query = props.searchQuery ?? "";
  const rows = useMemo(() => visibleRows(props.images, query, props.sortOrder ?? null), [props.images, query, props.sortOrder]);
  const box = useRef<HTMLDivElement>(null);
  const rowId = useId() + "-row-";
  // Handlers read the latest props without resubscribing.
  const latest = useRef(props);
  latest.current = props;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    holdReady(
      host.onDragDrop((e) => {
        if (e.type === "enter" || e.type === "over") setDragOver(true);
        else if (e.type === "leave") setDragOver(false);
        else {
          setDragOver(false);
          // The host sorted the drop by the format table; the tab reports what it could not take.
          if (latest.current.active) latest.current.onDrop({ paths: e.paths, folders: e.folders, others: e.others });
        }
      }),
    ).then(
      (u) => (gone ? u() : (unlisten = u)),
      // Refused: the list works on without drops (the host has released whatever it granted).
      (e) => console.error("Drops are not available:", e),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [host]);

  usePageKeys(["ArrowDown", "ArrowUp"], (e) => {
    if (!latest.current.active) return false;
    const next = arrowMove(rowsRef.current, latest.current.selectedIndex, e.key as "ArrowDown" | "ArrowUp");
    if (next === null) return false;
    latest.current.onSelect(next);
    return true;
  });

  // Select on search: every edit of a non-blank search picks the first visible row.
  const firstSearch = useRef(true);
  useEffect(() => {
    if (firstSearch.current) {
      firstSearch.current = false;
      return;
    }
    if (query.trim() !== "" && rowsRef.current.length > 0) latest.current.onSelect(rowsRef.current[0].index);
  }, [query]);

  useEffect(() => {
    const el = box.current?.querySelector<HTMLElement>(".row.selected");
    el?.scrollIntoView?.({ block: "nearest" });
  }, [props.selectedIndex]);

  let body;
  if (props.images.length === 0)
    body = (
      <div className="list-empty">
        <PictureIcon size={28} />
        <span>Drop images here</span>
      </div>
    );
  else if (rows.length === 0) body = <div className="list-nomatch">{"No images match " + '"' + query + '"'}</div>;
  else
    body = rows.map(({ image, index }) => (
      <div
        key={image.path}
        id={rowId + index}
        role="option"
        aria-selected={index === props.selectedIndex}
        className={"row" + (index === props.selectedIndex ? " selected" : "")}
        onClick={() => props.onSelect(index)}
        title={image.path}
      >
        <span className="row-name">{image.name}</span>
        {props.masterIndex === index && <span className="badge">MASTER</span>}
        <span className="row-meta">
          {image.width}×{image.height}
          <span className="sep">•</span>
          {image.file_size}
        </span>
      </div>
    ));
  // With rows, the list is one Tab stop: a listbox whose arrows (the page's keys) move the selection, read out
  // through the active descendant.
  const listed = rows.length > 0;
  const current = listed && rows.some((r) => r.index === props.selectedIndex) ? rowId + props.selectedIndex : undefined;
  return (
    <div
      ref={box}
      className={"image-list" + (dragOver ? " drag-over" : "")}
      data-testid="image-list"
      role={listed ? "listbox" : undefined}
      aria-label={listed ? "Images" : undefined}
      tabIndex={listed ? 0 : undefined}
      aria-activedescendant={current}
    >
      {body}
    </div>
  );
}
