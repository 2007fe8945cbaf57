/*
 * Counts, per normalized server key, the leases currently open, with every change made under one
 * mutex. begin raises a server's count and hands back a move-only Lease. Destroying, releasing or
 * move-assigning over that Lease lowers the count through end. busy is true while any lease is
 * still open.
 */
#include "core/comfyui/comfyui_activity.h"

#include <utility>

#include "core/base/ascii.h"

namespace tavrin {

ComfyUiActivity& ComfyUiActivity::shared() {
  static ComfyUiActivity registry;
  return registry;
}

std::string ComfyUiActivity::serverKey(const std::string& baseUrl) {
  std::string key = asciiLower(asciiTrim(baseUrl));
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

ComfyUiActivity::Lease ComfyUiActivity::begin(const std::string& baseUrl) {
  std::string key = serverKey(baseUrl);
  std::lock_guard lock(mutex_);
  // operator[] creates a missing key at 0 before the increment, so a first lease leaves a count of
  // 1.
  ++leases_[key];
  return Lease(this, std::move(key));
}

bool ComfyUiActivity::busy(const std::string& baseUrl) const {
  const std::string key = serverKey(baseUrl);
  std::lock_guard lock(mutex_);
  // end erases a key once its count reaches zero, so the key being present is the same as the
  // server being busy.
  return leases_.count(key) > 0;
}

void ComfyUiActivity::end(const std::string& server) {
  std::lock_guard lock(mutex_);
  auto it = leases_.find(server);
  // An unknown key is ignored. Erasing at <= 0 keeps the map free of zero entries.
  if (it != leases_.end() && --it->second <= 0) leases_.erase(it);
}

ComfyUiActivity::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), server_(std::move(other.server_)) {}

ComfyUiActivity::Lease& ComfyUiActivity::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // Releases the lease this object already holds before taking over the other, so the old
    // server's count still drops.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    server_ = std::move(other.server_);
  }
  return *this;
}

ComfyUiActivity::Lease::~Lease() { release(); }

void ComfyUiActivity::Lease::release() {
  // The exchange nulls owner_ before calling end, so a lease is released at most once however
  // often release or the destructor runs.
  if (auto* owner = std::exchange(owner_, nullptr)) owner->end(server_);
}

}  // namespace tavrin
