#pragma once
// The home page's content from the vendor service: banners, announcements and the article
// columns. Each call throws Error on failure; callers log it and show nothing in that place.
#include <nlohmann/json.hpp>

#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class VendorClient;

// A list of {image, link}.
nlohmann::json fetchBanners(const VendorClient& vendor, const CancelToken& cancel = {});
// A list of {title, content, link_url}.
nlohmann::json fetchAnnouncements(const VendorClient& vendor, const CancelToken& cancel = {});
// {code, data: {left, center, right}}, each column {category_name, articles: [{id, title, link}]}.
nlohmann::json fetchHomeArticles(const VendorClient& vendor, int limit = 5,
                                 const std::string& sort = "desc", const CancelToken& cancel = {});

}  // namespace tavrin
