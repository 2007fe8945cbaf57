#include "core/project/vendor_content.h"
#include "core/base/url_codec.h"

#include <fmt/format.h>

#include "core/project/project_folders.h"
#include "core/project/vendor_client.h"

namespace tavrin {

nlohmann::json fetchBanners(const VendorClient& vendor, const CancelToken& cancel) {
  return vendor.request("/client/banners?tenant_id=1", "GET", nullptr, cancel);
}

nlohmann::json fetchAnnouncements(const VendorClient& vendor, const CancelToken& cancel) {
  return vendor.request("/client/announcements?tenant_id=1", "GET", nullptr, cancel);
}

nlohmann::json fetchHomeArticles(const VendorClient& vendor, int limit, const std::string& sort,
                                 const CancelToken& cancel) {
  // The order comes from the caller: encoded so it stays one query value.
  return vendor.request(fmt::format("/client/articles/home?tenant_id=1&limit={}&sort={}", limit,
                                    percentEncodeComponent(sort)),
                        "GET", nullptr, cancel);
}

}  // namespace tavrin
