#pragma once
// The home page's content from the vendor service: banners, announcements and the article
// columns. Each call throws Error on failure; callers log it and show nothing in that place.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class VendorClient;

// A list of {image, link}.
nlohmann::json fetchBanners(const VendorClient& vendor, const CancelToken& cancel = {});
// A list of {title, content, link_url}.
nlohmann::json fetchAnnouncements(const VendorClient& vendor, const CancelToken& cancel = {});
// The columns {left, center, right} of the article box, each {category_name, articles: [{id,
// title, link}]}; nothing when the service answered another code than 200 (the box stays empty).
std::optional<nlohmann::json> fetchHomeArticles(const VendorClient& vendor, int limit = 5,
                                                const std::string& sort = "desc", const CancelToken& cancel = {});
// The columns of an answer {code: 200, data: {...}}: the service wraps them, the screens do not
// need to know how.
std::optional<nlohmann::json> homeArticleColumns(const nlohmann::json& answer);

}  // namespace tavrin
