/*
 * Fetches the home page's vendor content through VendorClient::request with GET, no body and the
 * caller's cancel token. Banners and announcements come back as the service answered them. The
 * article columns go through homeArticleColumns, which unwraps `data` only from an object whose
 * numeric `code` equals 200. When it does not, fetchHomeArticles logs a warning and returns
 * nothing.
 */
#include "core/project/vendor_content.h"
#include "core/base/url_codec.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/project/project_folders.h"
#include "core/project/vendor_client.h"

namespace tavrin {

nlohmann::json fetchBanners(const VendorClient& vendor, const CancelToken& cancel) {
  return vendor.request("/client/banners?tenant_id=1", "GET", nullptr, cancel);
}

nlohmann::json fetchAnnouncements(const VendorClient& vendor, const CancelToken& cancel) {
  return vendor.request("/client/announcements?tenant_id=1", "GET", nullptr, cancel);
}

std::optional<nlohmann::json> homeArticleColumns(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto code = answer.find("code");
  // get<double>() compares numerically, so 200 and 200.0 both pass, while a string "200", 0 or 201
  // is refused.
  if (code == answer.end() || !code->is_number() || code->get<double>() != 200) return std::nullopt;
  const auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return std::nullopt;
  return *data;
}

std::optional<nlohmann::json> fetchHomeArticles(const VendorClient& vendor, int limit, const std::string& sort,
                                                const CancelToken& cancel) {
  // The order comes from the caller: encoded so it stays one query value.
  const nlohmann::json answer = vendor.request(
      fmt::format("/client/articles/home?tenant_id=1&limit={}&sort={}", limit, percentEncodeComponent(sort)), "GET",
      nullptr, cancel);
  auto columns = homeArticleColumns(answer);
  if (!columns) log::warn("[Vendor] The home articles came without code 200; the article box stays empty");
  return columns;
}

}  // namespace tavrin
