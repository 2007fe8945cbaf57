// The article box: three columns of the vendor's articles (left, center, right).
import { BookOpen, Loader2, Megaphone, Newspaper, type LucideIcon } from "lucide-react";
import { fetchHomeArticles, type ArticleColumn } from "../../project/vendorContent";
import { externalLinkClick, safeHref } from "../links/openExternalUrl";
import { useFetchOnce } from "../useFetchOnce";

const COLUMNS: { key: "left" | "center" | "right"; icon: LucideIcon }[] = [
  { key: "left", icon: Newspaper },
  { key: "center", icon: BookOpen },
  { key: "right", icon: Megaphone },
];

function Column({ column, icon: Icon }: { column: ArticleColumn; icon: LucideIcon }) {
  const articles = column.articles ?? [];
  return (
    <div className="flex min-h-0 flex-col rounded-md border border-border bg-background/40 p-3">
      <div className="flex items-center gap-1.5 text-sm font-medium">
        <Icon className="h-4 w-4 text-muted-foreground" />
        <span className="truncate">{column.category_name}</span>
      </div>
      {articles.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-xs text-muted-foreground">暂无文章</div>
      ) : (
        <ul className="mt-2 min-h-0 flex-1 space-y-1.5 overflow-y-auto text-xs">
          {articles.map((a) => (
            <li key={a.id} className="truncate">
              <a
                href={safeHref(a.link)}
                onClick={externalLinkClick(a.link)}
                title={a.title}
                className="text-muted-foreground hover:text-foreground hover:underline"
              >
                {a.title}
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ArticleColumns() {
  const { data: answer, loading } = useFetchOnce(() => fetchHomeArticles(), [], "Failed to fetch home articles:");
  // A failure, or nothing to show (the core reads the service's answer), leaves the box empty.
  const columns = answer ?? undefined;

  return (
    <div className="h-full overflow-hidden rounded-lg border border-border bg-card p-3" data-testid="article-columns">
      {loading && (
        <div className="flex h-full items-center justify-center">
          <Loader2 className="h-6 w-6 animate-spin text-muted-foreground" aria-label="加载中" />
        </div>
      )}
      {columns && (
        <div className="grid h-full grid-cols-3 gap-3">
          {COLUMNS.map(({ key, icon }) => {
            const column = columns[key];
            return column ? (
              <Column key={key} column={column} icon={icon} />
            ) : (
              <div
                key={key}
                className="flex items-center justify-center rounded-md border border-dashed border-border text-xs text-muted-foreground"
              >
                暂无内容
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
