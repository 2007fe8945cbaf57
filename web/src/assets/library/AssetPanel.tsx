// The "素材" page of the left rail ("角色/场景库"): the open project's characters and scenes by
// folder, with search, batch deletion, the viewer and the creation dialog.
import { useMemo, useState } from "react";
import { ArrowLeft, CheckSquare, ChevronRight, Folder, FolderPlus, Home, Plus, Search, Trash2 } from "lucide-react";
import { call } from "../../bridge";
import { log } from "../../bridge/log";
import { useCurrentStoryId, useStory } from "../../project/storyMirror";
import { notify } from "../../ui/notices/noticeStore";
import { Button, ConfirmDialog, Input, SegmentedTabs } from "../../ui/primitives";
import { useAssetStorage, type AssetFolder, type Character, type Scene } from "../assetMirror";
import { sceneAspect, type AssetKind } from "./assetLabels";
import { AssetCard } from "./AssetCard";
import { AssetViewerDialog } from "./AssetViewerDialog";
import { CreateAssetDialog } from "./CreateAssetDialog";
import { NewFolderDialog } from "./NewFolderDialog";
import { batchReferences, folderPath, parentFolderId, visibleAssets, visibleFolders } from "./panelListing";

const KIND_TABS: { id: AssetKind; label: string }[] = [
  { id: "character", label: "角色" },
  { id: "scene", label: "场景" },
];

export const DELETE_FOLDER_TEXT = "删除文件夹将同时删除其中包含的所有内容，且无法恢复。";
export const DELETE_ONE_TEXT = "确定要删除此项吗？此操作无法撤销。";
export const deleteBatchText = (n: number) => `确定要删除选中的 ${n} 项资源吗？此操作无法撤销。`;

type Pending = { kind: "folder"; folder: AssetFolder } | { kind: "asset"; type: AssetKind; id: string } | { kind: "batch" };

const noCharacters: Character[] = [];
const noScenes: Scene[] = [];
const noFolders: AssetFolder[] = [];

function act(what: string, promise: Promise<unknown>): void {
  promise.catch((err) => {
    log.error(`[AssetPanel] ${what} failed:`, err);
    notify({ title: "操作失败", text: err instanceof Error ? err.message : String(err), variant: "destructive" });
  });
}

export function AssetPanel() {
  const storyId = useCurrentStoryId();
  const ratio = useStory(storyId)?.aspectRatio;
  const characters = useAssetStorage((s) => s?.characters ?? noCharacters);
  const scenes = useAssetStorage((s) => s?.scenes ?? noScenes);
  const folders = useAssetStorage((s) => s?.folders ?? noFolders);
  const folderId = useAssetStorage((s) => s?.currentFolderId ?? null);
  const currentAssetId = useAssetStorage((s) => s?.currentAssetId ?? null);

  const [kind, setKind] = useState<AssetKind>("character");
  const [query, setQuery] = useState("");
  const [batch, setBatch] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [pending, setPending] = useState<Pending | null>(null);
  const [viewing, setViewing] = useState<{ kind: AssetKind; id: string } | null>(null);
  const [creating, setCreating] = useState(false);
  const [newFolder, setNewFolder] = useState(false);

  const shownFolders = useMemo(() => visibleFolders(folders, storyId, folderId), [folders, storyId, folderId]);
  const list: (Character | Scene)[] = kind === "character" ? characters : scenes;
  const shown = useMemo(() => visibleAssets(list, storyId, folderId, query), [list, storyId, folderId, query]);
  const path = useMemo(() => folderPath(folders, folderId), [folders, folderId]);
  const aspect = kind === "character" ? "9 / 16" : sceneAspect(ratio);

  const openFolder = (id: string | null) => act("setCurrentFolder", call("assets.setCurrentFolder", { folderId: id }));

  const leaveBatch = () => {
    setBatch(false);
    setSelected(new Set());
  };

  const clickCard = (asset: Character | Scene) => {
    if (batch) {
      setSelected((s) => {
        const next = new Set(s);
        if (next.has(asset.id)) next.delete(asset.id);
        else next.add(asset.id);
        return next;
      });
      return;
    }
    // The core also clears the timeline's selected clip, so the detail area shows this asset.
    act("selectAsset", call("assets.selectAsset", { assetId: asset.id, type: kind }));
  };

  const confirmDeletion = () => {
    if (!pending) return;
    if (pending.kind === "folder") act("deleteFolder", call("assets.deleteFolder", { folderId: pending.folder.id }));
    else if (pending.kind === "asset")
      act(
        "delete",
        pending.type === "character"
          ? call("assets.deleteCharacter", { characterId: pending.id })
          : call("assets.deleteScene", { sceneId: pending.id }),
      );
    else {
      act("deleteAssets", call("assets.deleteAssets", { assets: batchReferences(selected, characters) }));
      leaveBatch();
    }
  };

  const viewed = viewing && (viewing.kind === "character" ? characters : scenes).find((a) => a.id === viewing.id);

  return (
    <div className="flex h-full flex-col gap-2 p-2" data-testid="asset-panel">
      <div className="flex items-center gap-1">
        <h3 className="min-w-0 flex-1 truncate text-sm font-semibold">角色/场景库</h3>
        <Button variant="ghost" size="icon" className="h-7 w-7" title="新建文件夹" aria-label="新建文件夹" onClick={() => setNewFolder(true)}>
          <FolderPlus />
        </Button>
        <Button variant="ghost" size="icon" className="h-7 w-7" title="新建素材" aria-label="新建素材" onClick={() => setCreating(true)}>
          <Plus />
        </Button>
      </div>

      <div className="flex min-h-7 items-center gap-1">
        {batch ? (
          <>
            <span className="flex-1 truncate text-xs text-muted-foreground" data-testid="asset-batch-count">
              已选择 {selected.size} 项
            </span>
            <Button variant="ghost" size="sm" className="h-7 px-2" onClick={leaveBatch}>
              取消
            </Button>
            <Button
              variant="ghost"
              size="sm"
              className="h-7 px-2 text-red-400"
              disabled={selected.size === 0}
              onClick={() => setPending({ kind: "batch" })}
            >
              <Trash2 />
              删除选中
            </Button>
          </>
        ) : (
          <>
            <nav className="flex min-w-0 flex-1 flex-wrap items-center gap-0.5 text-xs text-muted-foreground" aria-label="文件夹路径" data-testid="asset-breadcrumb">
              <button
                type="button"
                title="根目录"
                aria-label="根目录"
                disabled={folderId === null}
                onClick={() => openFolder(null)}
                className="flex h-6 w-6 items-center justify-center rounded hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent"
              >
                <Home className="h-3.5 w-3.5" />
              </button>
              {path.map((f) => (
                <span key={f.id} className="flex min-w-0 items-center gap-0.5">
                  <ChevronRight className="h-3 w-3 shrink-0" />
                  <button type="button" onClick={() => openFolder(f.id)} className="truncate rounded px-1 hover:bg-accent hover:text-foreground">
                    {f.name}
                  </button>
                </span>
              ))}
            </nav>
            <Button variant="ghost" size="sm" className="h-7 px-2" onClick={() => setBatch(true)}>
              <CheckSquare />
              批量管理
            </Button>
          </>
        )}
      </div>

      <div className="relative">
        <Search className="pointer-events-none absolute top-1/2 left-2 h-3.5 w-3.5 -translate-y-1/2 text-muted-foreground" />
        <Input className="h-8 pl-7 text-xs" placeholder="搜索素材..." value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>

      <SegmentedTabs
        tabs={KIND_TABS}
        value={kind}
        onChange={setKind}
        size="xs"
        label="素材类型"
        className="flex min-h-0 flex-1 flex-col gap-2"
        panelClassName="flex min-h-0 flex-1 flex-col"
      >
        <div
          className="min-h-0 flex-1 overflow-y-auto"
          data-testid="asset-list"
          onClick={(e) => {
            // A click on empty space clears the selection.
            if (e.target === e.currentTarget && !batch && currentAssetId)
              act("selectAsset", call("assets.selectAsset", { assetId: null, type: null }));
          }}
        >
          {folderId !== null && (
            <button
              type="button"
              onClick={() => openFolder(parentFolderId(folders, folderId))}
              className="mb-1 flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs text-muted-foreground hover:bg-accent hover:text-foreground"
            >
              <ArrowLeft className="h-3.5 w-3.5" />
              返回上一级
            </button>
          )}
          {shownFolders.map((f) => (
            <div
              key={f.id}
              data-testid="asset-folder"
              className="group mb-1 flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-accent"
            >
              <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left" onClick={() => openFolder(f.id)}>
                <Folder className="h-4 w-4 shrink-0 text-yellow-500" />
                <span className="truncate">{f.name}</span>
              </button>
              <button
                type="button"
                title="删除文件夹"
                aria-label="删除文件夹"
                onClick={() => setPending({ kind: "folder", folder: f })}
                className="hidden h-6 w-6 items-center justify-center rounded text-red-400 group-focus-within:flex group-hover:flex hover:bg-background"
              >
                <Trash2 className="h-3.5 w-3.5" />
              </button>
            </div>
          ))}
          {shown.length === 0 && shownFolders.length === 0 ? (
            <p className="py-8 text-center text-sm text-muted-foreground">空文件夹</p>
          ) : (
            <div
              className="grid grid-cols-2 gap-2"
              onClick={(e) => {
                if (e.target === e.currentTarget && !batch && currentAssetId)
                  act("selectAsset", call("assets.selectAsset", { assetId: null, type: null }));
              }}
            >
              {shown.map((a) => (
                <AssetCard
                  key={a.id}
                  kind={kind}
                  asset={a}
                  aspect={aspect}
                  batch={batch}
                  selected={batch ? selected.has(a.id) : a.id === currentAssetId}
                  onClick={clickCard}
                  onOpen={(asset) => setViewing({ kind, id: asset.id })}
                  onDelete={(asset) => setPending({ kind: "asset", type: kind, id: asset.id })}
                />
              ))}
            </div>
          )}
        </div>
      </SegmentedTabs>

      <ConfirmDialog
        open={pending !== null}
        onOpenChange={(o) => !o && setPending(null)}
        title="确认删除"
        text={
          pending?.kind === "folder" ? DELETE_FOLDER_TEXT : pending?.kind === "batch" ? deleteBatchText(selected.size) : DELETE_ONE_TEXT
        }
        onConfirm={confirmDeletion}
      />
      <NewFolderDialog
        open={newFolder}
        onOpenChange={setNewFolder}
        onCreate={(name) => {
          if (!storyId) return;
          act("createFolder", call("assets.createFolder", { name, storyId, parentId: folderId }));
        }}
      />
      <AssetViewerDialog kind={viewing?.kind ?? "character"} asset={viewed ?? null} ratio={ratio} onClose={() => setViewing(null)} />
      <CreateAssetDialog open={creating} onOpenChange={setCreating} initialFolderId={folderId} initialKind={kind} />
    </div>
  );
}
