// The names of the events the host sends to the pages, and of the one the pages send each other through it.
// The page spells them in ui/src/host/types.ts; its contract test compares the two through
// `vellumo-cmd --list-events`.
#pragma once

namespace vellumo::app {

// Files dragged over a window from the file manager: {paths, position}, {position}, {}, {paths, position}.
inline constexpr char kDragEnterEvent[] = "vellumo://drag-enter";
inline constexpr char kDragOverEvent[] = "vellumo://drag-over";
inline constexpr char kDragLeaveEvent[] = "vellumo://drag-leave";
inline constexpr char kDragDropEvent[] = "vellumo://drag-drop";
// Files named on the command line (or handed over by a second start), for the main page:
// {tab: "crop" | "watermark" | "reduce" | null, files: [...], folder: "" or a path, notes: [...]}.
inline constexpr char kOpenFilesEvent[] = "vellumo://open-files";
// A window was destroyed: {label}.
inline constexpr char kWindowDestroyedEvent[] = "vellumo://window-destroyed";
// The main page asks the preview window to close itself (sent by a page, carried by the host).
inline constexpr char kClosePreviewEvent[] = "vellumo://close-preview";
// A job that writes files (a batch, named by its `batch` id in every payload), to the window that started it:
// queued behind another batch {batch}, its work begun {batch}, a bulk job's progress {batch, done, failed,
// total} and each failed task {batch, path, reason}.
inline constexpr char kBatchWaitingEvent[] = "batch-waiting";
inline constexpr char kBatchStartedEvent[] = "batch-started";
inline constexpr char kBatchProgressEvent[] = "batch-progress";
inline constexpr char kBatchFailureEvent[] = "batch-failure";
// Download-and-install progress of an update: {channel, event: "Started" | "Progress" | "Finished", data}.
inline constexpr char kUpdateDownloadEvent[] = "vellumo://update-download";

inline constexpr const char* kEvents[] = {
    kDragEnterEvent,       kDragOverEvent,     kDragLeaveEvent,      kDragDropEvent,
    kWindowDestroyedEvent, kClosePreviewEvent, kBatchWaitingEvent,   kBatchStartedEvent,
    kBatchProgressEvent,   kBatchFailureEvent, kUpdateDownloadEvent, kOpenFilesEvent,
};

}  // namespace vellumo::app
