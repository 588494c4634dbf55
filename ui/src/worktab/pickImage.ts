// The one image picker behind every Choose button (base images and the watermark): the native open dialog,
// then the chosen file's record. A cancelled dialog answers null and says nothing; a failure says which step
// failed in the status line and answers null.
import type { ArgsOf, Host, ImageInfo } from "../host";
import { uprightArg } from "../photos/options";
import { errorText } from "./flow";
import type { OnStatus } from "./flow";

export interface Picked {
  path: string;
  info: ImageInfo;
  upright: boolean; // the frame the record was asked in
}

export async function pickImage(
  host: Host,
  onStatus: OnStatus,
  opts: {
    dialogArgs?: ArgsOf<"open_file_dialog">;
    upright: boolean;
    // Whether the pick is still wanted when its record fails: a later step may have replaced what it was for.
    wanted?: () => boolean;
  },
): Promise<Picked | null> {
  let path: string | null;
  try {
    path = await host.invoke("open_file_dialog", opts.dialogArgs ?? {});
  } catch (e) {
    onStatus("Dialog error: " + errorText(e));
    return null;
  }
  if (!path) return null;
  try {
    const info = await host.invoke("get_image_info", { path, ...uprightArg(opts) });
    return { path, info, upright: opts.upright };
  } catch (e) {
    if (opts.wanted?.() ?? true) onStatus("Info error: " + errorText(e));
    return null;
  }
}
