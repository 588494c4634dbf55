// Image records for page tests: the name is the path's last part, the size what the test needs.
import type { ImageInfo } from "../host";

export const imageInfo = (path: string, width = 400, height = 300, file_size = "1.00 KB"): ImageInfo => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  width,
  height,
  file_size,
});
