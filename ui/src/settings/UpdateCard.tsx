// The settings tab's Update card: one view per update status.
import { ProgressBar } from "../worktab/controls";
import type { Updater } from "./useUpdater";

// `version` is this program's own, shown under the card's controls once the host has told it.
export function UpdateCard({ updater, version: running }: { updater: Updater; version?: string | null }) {
  const { state, check, install, cancel } = updater;
  const { status, version, progress, cancellable, installNote } = state;
  return (
    <section className="card update" aria-label="Update">
      <h3 className="card-title">Update</h3>
      {status === "idle" && (
        <button type="button" className="btn wide" onClick={() => void check()}>
          Check for updates
        </button>
      )}
      {status === "checking" && <span className="hint">Checking for updates...</span>}
      {status === "up-to-date" && <div className="feedback">No updates available</div>}
      {status === "failed" && (
        <>
          <div className="feedback failed" role="alert" title={state.cause}>
            {state.failure}
          </div>
          <button type="button" className="btn wide" onClick={() => void check()}>
            Try again
          </button>
        </>
      )}
      {status === "installed" && <div className="feedback">The update is installed; it runs from the next start of Vellumo.</div>}
      {status === "available" && installNote && <div className="feedback">{installNote}</div>}
      {status === "available" && !installNote && (
        <>
          <div className="feedback">New Version {version} available. Update?</div>
          <button type="button" className="btn wide" onClick={() => void install()}>
            Update
          </button>
        </>
      )}
      {status === "downloading" && (
        <>
          <span className="hint">Downloading update...{progress !== null && ` ${progress}%`}</span>
          {progress !== null && <ProgressBar value={progress} max={100} />}
          {cancellable && (
            <button type="button" className="btn wide" onClick={() => void cancel()}>
              Cancel
            </button>
          )}
        </>
      )}
      {running && <span className="version-line">Version {running}</span>}
    </section>
  );
}
