// The watermark tab's own controls: the Mirror switch, the watermark button and the two small button icons.
import type { ImageInfo } from "../host";
import { CheckRow } from "../worktab/controls";

// A label and a sliding switch; the whole control is the click target.
export function MirrorSwitch(props: { on: boolean; disabled?: boolean; onToggle: () => void }) {
  return <CheckRow className="mirror" role="switch" label="Mirror" checked={props.on} disabled={props.disabled} onToggle={props.onToggle} />;
}

export function FolderIcon() {
  return (
    <svg className="btn-icon" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden>
      <path d="M1.75 4.25a1.5 1.5 0 0 1 1.5-1.5h3l1.5 1.75h5a1.5 1.5 0 0 1 1.5 1.5v6a1.5 1.5 0 0 1-1.5 1.5h-9.5a1.5 1.5 0 0 1-1.5-1.5z" strokeLinejoin="round" />
    </svg>
  );
}

export function DropIcon() {
  return (
    <svg className="btn-icon" width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden>
      <path d="M8 1.75c2.6 3.1 4.25 5.4 4.25 7.6a4.25 4.25 0 0 1-8.5 0c0-2.2 1.65-4.5 4.25-7.6z" strokeLinejoin="round" />
    </svg>
  );
}

// "Choose Watermark" until one is chosen; then its file name in gold (cut with an ellipsis) and its path as
// the tooltip.
export function WatermarkButton({ watermark, disabled, onClick }: { watermark: ImageInfo | null; disabled?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={"btn open wm-button" + (watermark ? " chosen" : "")}
      title={watermark?.path}
      disabled={disabled}
      onClick={onClick}
    >
      <DropIcon />
      <span className="btn-text">{watermark ? watermark.name : "Choose Watermark"}</span>
    </button>
  );
}
