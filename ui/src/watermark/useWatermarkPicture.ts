// The chosen watermark as a picture for the canvas: its data URL (of the upright picture when asked), fetched
// again whenever the watermark, the reload counter or the upright setting changes, and that URL decoded. An answer for an earlier watermark or counter is dropped, so a
// late one never replaces a newer picture.
import { useEffect, useRef, useState } from "react";
import type { Host, ImageInfo } from "../host";
import { uprightArg } from "../photos/options";
import { errorText } from "../worktab/flow";

export interface WatermarkPicture {
  key: string; // which file at which reload: the same key promises the same pixels
  url: string; // data URL
}

export function useWatermarkPicture(
  host: Host,
  wm: ImageInfo | null,
  reload: number,
  onStatus: (s: string) => void,
  upright = false,
): WatermarkPicture | null {
  const key = wm ? `${wm.path}?v=${reload}${upright ? "&upright" : ""}` : null;
  const [got, setGot] = useState<WatermarkPicture | null>(null);
  const status = useRef(onStatus);
  status.current = onStatus;
  useEffect(() => {
    if (!wm || !key) return;
    let wanted = true;
    host.invoke("get_image_data_url", { path: wm.path, ...uprightArg({ upright }) }).then(
      (url) => wanted && setGot({ key, url }),
      (e) => wanted && status.current("Watermark preview error: " + errorText(e)),
    );
    return () => {
      wanted = false;
    };
  }, [host, wm, key]);
  // Cleared the moment the watermark or the counter changes, before the new answer is in.
  return got && got.key === key ? got : null;
}

// The picture decoded, or null while it decodes and when it cannot be decoded (then the status says why).
export function useDecodedPicture(picture: WatermarkPicture | null, onStatus: (s: string) => void): { key: string; image: HTMLImageElement } | null {
  const [decoded, setDecoded] = useState<{ key: string; image: HTMLImageElement } | null>(null);
  const status = useRef(onStatus);
  status.current = onStatus;
  useEffect(() => {
    if (!picture) return;
    let wanted = true;
    const im = new Image();
    im.onload = () => wanted && setDecoded({ key: picture.key, image: im });
    im.onerror = () => wanted && status.current("Watermark preview error: The picture cannot be decoded");
    im.src = picture.url;
    return () => {
      wanted = false;
    };
  }, [picture]);
  return decoded && picture && decoded.key === picture.key ? decoded : null;
}
