// The two-panel layout every work tab shares: header, list and preview area on the left; top bar, controls
// grid and APPLY on the right; the completion dialog over everything.
import { useId } from "react";
import type { ReactNode } from "react";
import { DEFAULT_PATTERN, patternProblem } from "./namePattern";
import { ImageList, LeftHeader } from "../list/ImageList";
import { Button, CompletionDialog, GroupBox, JobProgress, OptionRow, PictureIcon } from "./controls";
import type { WorkTab } from "./useWorkTab";
import { useValue } from "./valueStore";

export function OptionsGroup({ tab }: { tab: WorkTab }) {
  const s = tab.state;
  return (
    <GroupBox title="Options">
      <OptionRow label="Keep original files" checked={s.keepOriginal} onToggle={() => tab.setKeepOriginal(!s.keepOriginal)} />
      <OptionRow
        label="All in the Folder"
        checked={s.allInFolder}
        disabled={!s.folder || tab.busy}
        onToggle={() => void tab.setAllInFolder(!s.allInFolder)}
      />
      <OptionRow
        label="Include sub-folders"
        checked={s.subFolders}
        disabled={!s.allInFolder || tab.busy}
        onToggle={() => void tab.setSubFolders(!s.subFolders)}
      />
      <OptionRow label="One by one" checked={s.oneByOne} disabled={s.images.length < 2} onToggle={() => tab.setOneByOne(!s.oneByOne)} />
      <NamePatternField value={tab.namePattern} disabled={tab.busy} onChange={tab.setNamePattern} />
    </GroupBox>
  );
}

// The results' file names: the pattern, and what is wrong with it while it cannot be used.
function NamePatternField({ value, disabled, onChange }: { value: string; disabled: boolean; onChange: (v: string) => void }) {
  const id = useId();
  const problem = patternProblem(value);
  return (
    <div className="pattern-row">
      <label className="pattern-label" htmlFor={id}>
        File names
      </label>
      <input
        id={id}
        className="pattern-field"
        type="text"
        autoComplete="off"
        spellCheck={false}
        value={value}
        placeholder={DEFAULT_PATTERN}
        disabled={disabled}
        title="{name} {n} {w} {h} {date} and your own text; the extension follows the format"
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? id + "-problem" : undefined}
        onChange={(e) => onChange(e.target.value)}
      />
      {problem && (
        <span className="pattern-problem" id={id + "-problem"} role="alert">
          {problem}
        </span>
      )}
    </div>
  );
}

// The tab's Choose button for its images: the shared Open, unavailable while the tab's job runs.
export function OpenButton({ tab, children }: { tab: WorkTab; children: ReactNode }) {
  return (
    <Button className="open" disabled={tab.busy} onClick={() => void tab.open()}>
      {children}
    </Button>
  );
}

export function PreviewPlaceholder() {
  return (
    <div className="preview-placeholder">
      <PictureIcon size={32} />
      <span>No preview</span>
    </div>
  );
}

// APPLY, or while a bulk job runs its progress and Cancel. It alone follows the job's reports.
function ApplyCell({ tab, enabled }: { tab: WorkTab; enabled: boolean }) {
  const job = useValue(tab.job);
  return (
    <div className="apply-cell">
      {job ? (
        <JobProgress job={job} onCancel={tab.cancel} />
      ) : (
        <button type="button" className="apply" disabled={!enabled || tab.busy} onClick={() => void tab.apply()}>
          APPLY
        </button>
      )}
    </div>
  );
}

export function WorkTabLayout(props: {
  tab: WorkTab;
  active: boolean;
  listLabel: string;
  previewLabel?: string;
  previewNote?: string | null; // shown over the preview area while set ("Preview being made…")
  masterIndex?: number | null;
  openButtons: ReactNode;
  presetsButton?: ReactNode; // beside Reset
  resetEnabled: boolean;
  applyEnabled: boolean;
  preview: ReactNode;
  cells: ReactNode[]; // in reading order; the APPLY cell follows them
}) {
  const { tab } = props;
  const s = tab.state;
  return (
    <>
      <div className="left-panel">
        <LeftHeader
          label={props.listLabel}
          count={s.images.length}
          searchQuery={s.searchQuery}
          sortOrder={s.sortOrder}
          onSearch={tab.setSearch}
          onSort={tab.setSort}
        />
        <ImageList
          images={s.images}
          selectedIndex={s.selectedIndex}
          active={props.active}
          onSelect={tab.select}
          onDrop={(d) => void tab.drop(d.paths, d)}
          masterIndex={props.masterIndex}
          searchQuery={s.searchQuery}
          sortOrder={s.sortOrder}
        />
        <div className="preview-area">
          <span className="preview-label">{props.previewLabel ?? "Preview"}</span>
          {props.preview ?? <PreviewPlaceholder />}
          {props.previewNote && (
            <span className="preview-note" role="status">
              {props.previewNote}
            </span>
          )}
        </div>
      </div>
      <div className="right-panel">
        <div className="top-bar">
          <div className="open-buttons">{props.openButtons}</div>
          {props.presetsButton}
          <Button className="reset" disabled={!props.resetEnabled || tab.busy} onClick={tab.reset}>
            Reset
          </Button>
        </div>
        <div className="controls-grid">
          {props.cells}
          <ApplyCell tab={tab} enabled={props.applyEnabled} />
        </div>
      </div>
      {tab.doneCount !== null && (
        <CompletionDialog count={tab.doneCount} failures={tab.doneFailures} moreFailures={tab.doneMoreFailures} kept={tab.doneKept} onClose={tab.closeDialog} onUndo={tab.undoDone} />
      )}
    </>
  );
}
