// "说话角色": the project's characters with their picture, searchable by name, and "未指定
// (默认音色)" first.
import { useEffect, useMemo, useRef, useState } from "react";
import { Check, ChevronDown, Mic, Search, User } from "lucide-react";
import { AssetImage } from "../assets/AssetImage";
import { cn } from "../ui/primitives";
import type { VoiceOptions } from "./voiceApi";

type Character = VoiceOptions["characters"][number];

const NO_SPEAKER = "未指定 (默认音色)";

/** The characters whose name holds the typed text, letter case aside. */
export function matchingCharacters(characters: readonly Character[], query: string): Character[] {
  const q = query.trim().toLowerCase();
  return q ? characters.filter((c) => c.name.toLowerCase().includes(q)) : [...characters];
}

function Avatar({ character }: { character: Character | null }) {
  if (!character) {
    return (
      <span className="flex h-6 w-6 shrink-0 items-center justify-center rounded-full bg-secondary text-muted-foreground">
        <User className="h-3.5 w-3.5" />
      </span>
    );
  }
  const initial = (
    <span className="flex h-full w-full items-center justify-center rounded-full bg-secondary text-[11px] text-muted-foreground">
      {character.name.slice(0, 1)}
    </span>
  );
  if (!character.imageUrl) return <span className="h-6 w-6 shrink-0">{initial}</span>;
  return <AssetImage src={character.imageUrl} className="h-6 w-6 shrink-0 rounded-full" fallback={initial} />;
}

export interface SpeakerPickerProps {
  id?: string;
  characters: readonly Character[];
  value: string | null;
  onChange: (characterId: string | null) => void;
}

export function SpeakerPicker({ id, characters, value, onChange }: SpeakerPickerProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const chosen = characters.find((c) => c.id === value) ?? null;
  const shown = useMemo(() => matchingCharacters(characters, query), [characters, query]);

  useEffect(() => {
    if (!open) return;
    search.current?.focus();
    const close = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    // Escape closes the open list, not the console around it (whose own listener sits on the
    // document, so this one runs first from the window).
    const escape = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener("pointerdown", close);
    window.addEventListener("keydown", escape, { capture: true });
    return () => {
      document.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", escape, { capture: true });
    };
  }, [open]);

  const choose = (characterId: string | null) => {
    onChange(characterId);
    setOpen(false);
    setQuery("");
  };

  const option = (character: Character | null) => {
    const selected = (character?.id ?? null) === value;
    return (
      <li key={character?.id ?? ""}>
        <button
          type="button"
          role="option"
          aria-selected={selected}
          onClick={() => choose(character?.id ?? null)}
          className={cn("flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-accent", selected && "bg-accent/60")}
        >
          <Avatar character={character} />
          <span className="min-w-0 flex-1 truncate">{character ? character.name : NO_SPEAKER}</span>
          {character?.hasVoice && <Mic className="h-3.5 w-3.5 shrink-0 text-green-400" aria-label="有参考音频" />}
          {selected && <Check className="h-3.5 w-3.5 shrink-0" />}
        </button>
      </li>
    );
  };

  return (
    <div ref={box} className="relative" data-testid="speaker-picker">
      <button
        id={id}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-9 w-full items-center gap-2 rounded-md border border-input bg-background px-3 text-sm shadow-sm focus-visible:ring-1 focus-visible:ring-ring focus-visible:outline-none"
      >
        <Avatar character={chosen} />
        <span className="min-w-0 flex-1 truncate text-left" data-testid="speaker-name">
          {chosen ? chosen.name : NO_SPEAKER}
        </span>
        <ChevronDown className="h-4 w-4 shrink-0 opacity-50" />
      </button>
      {open && (
        <div className="absolute inset-x-0 top-10 z-10 flex max-h-64 flex-col rounded-md border border-border bg-popover p-1 shadow-lg">
          <div className="flex items-center gap-2 border-b border-border px-2 pb-1">
            <Search className="h-3.5 w-3.5 shrink-0 opacity-50" />
            <input
              ref={search}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              placeholder="搜索角色..."
              aria-label="搜索角色"
              className="h-8 min-w-0 flex-1 bg-transparent text-sm outline-none"
            />
          </div>
          <ul role="listbox" aria-label="说话角色" className="min-h-0 flex-1 overflow-y-auto pt-1">
            {!query.trim() && option(null)}
            {shown.map((c) => option(c))}
            {shown.length === 0 && <li className="px-2 py-3 text-center text-sm text-muted-foreground">未找到角色</li>}
          </ul>
        </div>
      )}
    </div>
  );
}
