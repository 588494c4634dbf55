// Drawing a picture decoded as stored so that it shows upright, by its EXIF orientation (1-8). The tag says
// where the stored rows and columns belong: 1 as stored, 2 mirrored left-right, 3 turned half a turn, 4 mirrored
// top-bottom, 5 mirrored along the main diagonal (transposed), 6 turned a quarter clockwise, 7 mirrored along
// the other diagonal, 8 turned a quarter anticlockwise. 5-8 swap width and height.

// A canvas transform (a, b, c, d, e, f): a stored point (x, y) lands on (a·x + c·y + e, b·x + d·y + f).
export type Matrix = [number, number, number, number, number, number];

export interface UprightDraw {
  matrix: Matrix;
  drawW: number; // the size to draw the stored picture at, before the transform turns it
  drawH: number;
}

export const swapsSides = (o: number) => o >= 5 && o <= 8;

// How to draw a stored picture into a W × H canvas (the upright size) for orientation `o`; anything outside
// 1-8 is drawn as stored.
export function uprightDraw(o: number, W: number, H: number): UprightDraw {
  const [drawW, drawH] = swapsSides(o) ? [H, W] : [W, H];
  const m: Record<number, Matrix> = {
    2: [-1, 0, 0, 1, W, 0],
    3: [-1, 0, 0, -1, W, H],
    4: [1, 0, 0, -1, 0, H],
    5: [0, 1, 1, 0, 0, 0],
    6: [0, 1, -1, 0, W, 0],
    7: [0, -1, -1, 0, W, H],
    8: [0, -1, 1, 0, 0, H],
  };
  return { matrix: m[o] ?? [1, 0, 0, 1, 0, 0], drawW, drawH };
}
