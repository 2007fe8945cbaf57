import { useCallback, useMemo, useRef, useState } from "react";
import { CheckSquare, Loader2, Search, Trash2, Upload } from "lucide-react";
import { call } from "../bridge";
import { log } from "../bridge/log";
import { useCurrentStoryId } from "../project/storyMirror";
import { notify } from "../ui/notices/noticeStore";
import { Button, ConfirmDialog, Input, SegmentedTabs } from "../ui/primitives";
import { addResourceToTrack } from "./addToTrack";
import { RenameResourceDialog } from "./RenameResourceDialog";
import { RESOURCE_TYPE_LABELS, useAllResources, type Resource, type ResourceType } from "./resourceMirror";
import { ResourceTile } from "./ResourceTile";
import { uploadResources } from "./resourceUpload";
import { useVirtualRows } from "../ui/useVirtualRows";

type Filter = "all" | Exclude<ResourceType, "file">;

const FILTERS: { id: Filter; label: string }[] = [
  { id: "all", label: "全部" },
  ...(["image", "video", "audio", "subtitle"] as const).map((id) => ({ id, label: RESOURCE_TYPE_LABELS[id] })),
];

const ROW_HEIGHT = 150;
const COLUMNS = 2;

export function filterResources(resources: Resource[], storyId: string | null, query: string, filter: Filter): Resource[] {
  const q = query.trim().toLowerCase();
  return resources.filter(
    (r) =>
      r.storyId === storyId &&
      (filter === "all" || r.type === filter) &&
      (!q || (r.name ?? "").toLowerCase().includes(q)),
  );
}

function fail(title: string, err: unknown): void {
  log.error(`[ResourcePanel] ${title}:`, err);
  notify({ title, text: err instanceof Error ? err.message : String(err), variant: "destructive" });
}

/** The "资源" page of the left rail: the open project's media, uploads and the way onto the timeline. */
export function ResourcePanel() {
  const storyId = useCurrentStoryId();
  const all = useAllResources();

  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [uploading, setUploading] = useState(false);
  const [batch, setBatch] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [renaming, setRenaming] = useState<Resource | null>(null);
  const [deleting, setDeleting] = useState<Resource | null>(null);
  const [deletingBatch, setDeletingBatch] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const shown = useMemo(() => filterResources(all, storyId, query, filter), [all, storyId, query, filter]);
  const list = useVirtualRows({ count: shown.length, rowHeight: ROW_HEIGHT, columns: COLUMNS });

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    setUploading(true);
    try {
      const added = await uploadResources(storyId, files);
      // New tiles the open filter would hide: show everything.
      if (filter !== "all" && added.some((r) => r.type !== filter)) setFilter("all");
    } finally {
      setUploading(false);
    }
  };

  const toggle = useCallback((id: string) => {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }, []);

  const leaveBatch = () => {
    setBatch(false);
    setSelected(new Set());
  };

  const rename = (resource: Resource, name: string) => {
    call("resources.renameResource", { resourceId: resource.id, name }).then(
      () => notify({ title: "重命名成功", text: "资源名称已更新" }),
      (err) => fail("重命名失败", err),
    );
  };

  const deleteOne = (resource: Resource) => {
    call("resources.deleteResource", { resourceId: resource.id }).then(
      () => notify({ title: "已删除", text: `${resource.name} 已移除` }),
      (err) => fail("删除失败", err),
    );
  };

  const deleteSelected = () => {
    const ids = [...selected];
    call("resources.deleteResources", { resourceIds: ids }).then(
      () => {
        notify({ title: "删除成功", text: `已删除 ${ids.length} 个资源` });
        leaveBatch();
      },
      (err) => fail("删除失败", err),
    );
  };

  const onAddToTrack = useCallback((r: Resource) => void addResourceToTrack(r), []);

  return (
    <div className="flex h-full flex-col gap-2 p-2" data-testid="resource-panel">
      <div className="flex items-center gap-1">
        <h3 className="flex-1 text-sm font-semibold">时间轴资源</h3>
        {batch ? (
          <>
            <span className="text-xs text-muted-foreground" data-testid="batch-count">
              已选 {selected.size} 项
            </span>
            <Button
              variant="ghost"
              size="icon"
              className="h-7 w-7 text-red-400"
              title="删除选中"
              aria-label="删除选中"
              disabled={selected.size === 0}
              onClick={() => setDeletingBatch(true)}
            >
              <Trash2 />
            </Button>
            <Button variant="ghost" size="sm" className="h-7" onClick={leaveBatch}>
              取消
            </Button>
          </>
        ) : (
          <>
            <Button variant="ghost" size="sm" className="h-7" title="批量管理" onClick={() => setBatch(true)}>
              <CheckSquare />
              批量管理
            </Button>
            <Button
              variant="ghost"
              size="icon"
              className="h-7 w-7"
              title="上传资源"
              aria-label="上传资源"
              disabled={uploading}
              onClick={() => fileInput.current?.click()}
            >
              {uploading ? <Loader2 className="animate-spin" /> : <Upload />}
            </Button>
          </>
        )}
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="resource-upload-input"
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            // Cleared at once so the same file can be chosen again.
            e.target.value = "";
            void upload(files);
          }}
        />
      </div>

      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" />
        <Input className="h-8 pl-7 text-xs" placeholder="搜索资源..." value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>

      <SegmentedTabs
        tabs={FILTERS}
        value={filter}
        onChange={setFilter}
        size="xs"
        label="资源类型"
        className="flex min-h-0 flex-1 flex-col gap-2"
        panelClassName="flex min-h-0 flex-1 flex-col"
      >
        {shown.length === 0 ? (
          <p className="py-8 text-center text-sm text-muted-foreground">无资源</p>
        ) : (
          <div ref={list.ref} className="relative min-h-0 flex-1 overflow-y-auto" data-testid="resource-grid">
            <div style={{ height: list.totalHeight, position: "relative" }}>
              {list.rows.map(({ index: row, start }) => (
                <div key={row} className="absolute inset-x-0 grid grid-cols-2 gap-2 pb-2" style={{ top: start, height: ROW_HEIGHT }}>
                  {shown.slice(row * COLUMNS, (row + 1) * COLUMNS).map((r) => (
                    <ResourceTile
                      key={r.id}
                      resource={r}
                      batch={batch}
                      selected={selected.has(r.id)}
                      onToggle={toggle}
                      onAddToTrack={onAddToTrack}
                      onRename={setRenaming}
                      onDelete={setDeleting}
                    />
                  ))}
                </div>
              ))}
            </div>
          </div>
        )}
      </SegmentedTabs>

      <RenameResourceDialog
        name={renaming?.name ?? null}
        onClose={() => setRenaming(null)}
        onRename={(name) => renaming && rename(renaming, name)}
      />
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title="确认删除"
        text={`确定要删除 "${deleting?.name ?? ""}" 吗？此操作无法撤销。`}
        onConfirm={() => deleting && deleteOne(deleting)}
      />
      <ConfirmDialog
        open={deletingBatch}
        onOpenChange={setDeletingBatch}
        title="确认删除"
        text={`确定要删除选中的 ${selected.size} 项资源吗？此操作无法撤销。`}
        onConfirm={deleteSelected}
      />
    </div>
  );
}
