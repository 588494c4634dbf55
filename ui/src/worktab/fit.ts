// How the crop and watermark canvases fit the current picture into their box: scaled by the smaller of the two
// size ratios (small pictures are enlarged), rounded and centred. Screen point = offset + image point × scale.
export interface Fit {
  scale: number;
  ox: number;
  oy: number;
  dw: number;
  dh: number;
}

export function fitImage(cw: number, ch: number, iw: number, ih: number): Fit {
  const scale = Math.min(cw / iw, ch / ih);
  const dw = Math.round(iw * scale);
  const dh = Math.round(ih * scale);
  return { scale, dw, dh, ox: Math.round((cw - dw) / 2), oy: Math.round((ch - dh) / 2) };
}
