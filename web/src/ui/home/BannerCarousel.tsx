// The banner box: the vendor's banners sliding sideways, one every 5000 ms.
import { useEffect, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { fetchBanners, type Banner } from "../../project/vendorContent";
import { cn } from "../primitives";
import { externalLinkClick, safeHref } from "../links/openExternalUrl";
import { useFetchOnce } from "../useFetchOnce";

export const BANNER_INTERVAL_MS = 5000;
const NO_BANNERS: Banner[] = [];

export function BannerCarousel() {
  const { data } = useFetchOnce(fetchBanners, [], "Failed to fetch banners:");
  const banners: Banner[] = Array.isArray(data) ? data : NO_BANNERS;
  const [index, setIndex] = useState(0);

  const count = banners.length;
  // One timer per shown banner, so choosing one by hand gives it its full time.
  useEffect(() => {
    if (count <= 1) return;
    const t = setTimeout(() => setIndex((i) => (i + 1) % count), BANNER_INTERVAL_MS);
    return () => clearTimeout(t);
  }, [index, count]);

  const many = count > 1;
  const go = (i: number) => setIndex((i + count) % count);

  return (
    <div className="group relative h-full overflow-hidden rounded-lg border border-border bg-card" data-testid="banner-carousel">
      {count > 0 && (
        <div
          className="flex h-full transition-transform duration-500 ease-out"
          style={{ transform: `translateX(-${index * 100}%)` }}
        >
          {banners.map((b, i) => (
            <a
              key={i}
              href={safeHref(b.link)}
              onClick={externalLinkClick(b.link)}
              className="block h-full w-full shrink-0"
              tabIndex={i === index ? 0 : -1}
              aria-hidden={i === index ? undefined : true}
            >
              <img src={b.image} alt="" draggable={false} className="h-full w-full object-cover" />
            </a>
          ))}
        </div>
      )}
      {many && (
        <>
          <button
            type="button"
            aria-label="上一张"
            onClick={() => go(index - 1)}
            className="absolute top-1/2 left-2 -translate-y-1/2 rounded-full bg-black/50 p-1.5 text-white opacity-0 transition-opacity group-hover:opacity-100 hover:bg-black/70 focus-visible:opacity-100"
          >
            <ChevronLeft className="h-4 w-4" />
          </button>
          <button
            type="button"
            aria-label="下一张"
            onClick={() => go(index + 1)}
            className="absolute top-1/2 right-2 -translate-y-1/2 rounded-full bg-black/50 p-1.5 text-white opacity-0 transition-opacity group-hover:opacity-100 hover:bg-black/70 focus-visible:opacity-100"
          >
            <ChevronRight className="h-4 w-4" />
          </button>
          <div className="absolute bottom-2 left-1/2 flex -translate-x-1/2 gap-1.5">
            {banners.map((_, i) => (
              <button
                key={i}
                type="button"
                aria-label={`第 ${i + 1} 张`}
                aria-current={i === index ? "true" : undefined}
                onClick={() => go(i)}
                className={cn("h-1.5 rounded-full transition-all", i === index ? "w-4 bg-white" : "w-1.5 bg-white/50")}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
