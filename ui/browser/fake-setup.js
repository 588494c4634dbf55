// Runs in the page before its scripts: configures the fake host with a folder of pictures whose names carry
// their size ("/pics/wide_1000x600.png"), served by the test server under /files/. A name may also carry an
// EXIF orientation ("/d/phone_600x400_o6.png"): asked with `upright`, the host answers the upright size and the
// orientation, as the real one does for a tagged photo.
(() => {
  const turnedBy = (name) => +(/_o([1-8])\./.exec(name)?.[1] ?? 1);
  const upright = (record, asked) => {
    if (!asked) return record;
    const o = turnedBy(record.name);
    return o >= 5 ? { ...record, width: record.height, height: record.width, orientation: o } : { ...record, orientation: o };
  };
  const FOLDER = ["wide_1000x600.png", "mid_800x400.png", "small_640x480.png"].map((name) => {
    const [, w, h] = /(\d+)x(\d+)/.exec(name);
    return { name, path: "/pics/" + name, width: +w, height: +h, file_size: (w * h * 3 / 1024000).toFixed(2) + " MB" };
  });
  const info = (path) => {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const m = /(\d+)x(\d+)/.exec(name);
    if (!m) throw "Cannot read image dimensions";
    return { name, path, width: +m[1], height: +m[2], file_size: "12.50 KB" };
  };
  // The back end's undo journals: a job sent with `trash` adds a batch; Undo takes back the newest.
  window.__journal = [];
  const journalled = (a, originals) => {
    if (a.trash) window.__journal.push({ id: "batch-" + (window.__log.length + window.__single.length), started: "2025-06-01T12:00:00", originals });
  };
  window.__log = [];
  window.__single = [];
  window.__dialogs = []; // the arguments of every file dialog
  window.__nextDialog = null; // the path the next dialog answers, when a test picks one
  window.__vellumoFake = {
    fileSrc: (p) => "/files" + p,
    store: JSON.parse(sessionStorage.getItem("fakeStore") || "{}"),
    replies: {
      open_file_dialog: (a) => {
        window.__dialogs.push(a);
        const next = window.__nextDialog ?? "/pics/wide_1000x600.png";
        window.__nextDialog = null;
        return next;
      },
      get_image_info: (a) => upright(info(a.path), a.upright),
      get_folder_images: (a) => FOLDER.map((r) => upright(r, a.upright)),
      get_folder_stats: { min_width: 640, min_height: 400 },
      crop_single: (a) => {
        window.__single.push(a);
        journalled(a, 1);
        return a.task.save_path;
      },
      crop_bulk: (a) => {
        window.__log.push(a);
        journalled(a, a.tasks.length);
        return a.tasks.length;
      },
      get_last_batch: () => window.__journal[window.__journal.length - 1] ?? null,
      undo_last_batch: () => {
        const batch = window.__journal.pop();
        if (!batch) throw "There is no batch to undo";
        return batch.originals;
      },
      reduce_single: (a) => {
        window.__single.push(a);
        return a.task.save_path;
      },
      reduce_bulk: (a) => {
        window.__log.push(a);
        return a.tasks.length;
      },
      get_crop_preview: () => fetch("/big-preview").then((r) => r.text()),
      get_image_data_url: () => fetch("/wm-picture").then((r) => r.text()),
      merge_single: (a) => {
        window.__single.push(a);
        return a.task.save_path;
      },
      merge_bulk: (a) => {
        window.__log.push(a);
        return a.tasks.length;
      },
      get_merge_preview: () => fetch("/big-preview").then((r) => r.text()),
    },
  };
})();
