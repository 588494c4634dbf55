// Placement of a w × h box inside a W × H image, shared by every work tab. Nothing is clamped: a box larger
// than the image gives negative coordinates, which the back end handles.
export type Anchor = "top-left" | "top-right" | "bottom-left" | "bottom-right" | "center";

export const ANCHORS: { value: Anchor; label: string }[] = [
  { value: "top-left", label: "Top-Left" },
  { value: "top-right", label: "Top-Right" },
  { value: "bottom-left", label: "Bottom-Left" },
  { value: "bottom-right", label: "Bottom-Right" },
  { value: "center", label: "Center" },
];

export interface Rect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export function placeBox(
  anchor: Anchor | null,
  w: number,
  h: number,
  W: number,
  H: number,
  x = 0,
  y = 0,
): Rect {
  switch (anchor) {
    case "top-left":
      return { x1: 0, y1: 0, x2: w, y2: h };
    case "top-right":
      return { x1: W - w, y1: 0, x2: W, y2: h };
    case "bottom-left":
      return { x1: 0, y1: H - h, x2: w, y2: H };
    case "bottom-right":
      return { x1: W - w, y1: H - h, x2: W, y2: H };
    case "center":
      return {
        x1: Math.floor(W / 2 - w / 2),
        y1: Math.floor(H / 2 - h / 2),
        x2: Math.floor(W / 2 + w / 2),
        y2: Math.floor(H / 2 + h / 2),
      };
    default:
      return { x1: x, y1: y, x2: x + w, y2: y + h };
  }
}

// Text before the later of the last "/" and the last "\"; empty when there is neither.
export function directoryOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

export function afterLastSlash(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
