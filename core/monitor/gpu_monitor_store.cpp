/*
 * Keeps the gauge entries as one JSON object keyed by endpoint id, plus the list of ids in order,
 * and turns every change into patch operations built with patchOp and handed to the base Store's
 * publish. setGauges rebuilds the entries from the configured endpoints, the flag setters change
 * one field, setDevices compares the card list field by field, and reset puts an entry back to its
 * starting values. Each compares against the held value first, so a call that changes nothing
 * publishes nothing. Every setter ignores an id missing from servers_, so setGauges must add an
 * entry before its state can change.
 */
#include "core/monitor/gpu_monitor_store.h"

#include <cmath>
#include <string_view>

namespace tavrin {

namespace {

// A new entry is loading and disconnected with no cards until its watch reports; reset writes back
// these same three values.
json freshEntry(const GpuMonitorStore::Gauge& g) {
  return {{"configId", g.configId}, {"name", g.name},     {"connected", false},
          {"loading", true},        {"cleaning", false}, {"devices", json::array()}};
}

std::string entryPath(const std::string& configId) { return memberPath("/servers", configId); }

}  // namespace

GpuMonitorStore::GpuMonitorStore() : Store(kName) {}

// Returns the whole state in the shape the patches address: the id list at /order and the entries
// at /servers/<id>.
json GpuMonitorStore::snapshot() const { return {{"order", order_}, {"servers", servers_}}; }

json GpuMonitorStore::deviceJson(const GpuDevice& d) {
  // A card with no total (zero or less) shows 0 percent instead of dividing by zero. With 24564
  // MiB total and 2456 MiB used, this gives 9.998, which rounds to 10.0; with 2500 MiB used it
  // gives 10.18, which rounds to 10.2.
  const double percent = d.totalBytes > 0 ? d.usedBytes / d.totalBytes * 100 : 0;
  return {{"name", d.name},
          {"total", std::llround(d.totalBytes / kBytesPerMiB)},
          {"used", std::llround(d.usedBytes / kBytesPerMiB)},
          {"percent", std::round(percent * 10) / 10}};
}

// An existing entry is copied over whole, so its flags and cards survive reordering and renaming.
// Operations go out in this order: adds and renames for each id, then removals, then the new
// order. Moving {a,b} to {b,a} with a renamed sends only a name replace and an order replace.
void GpuMonitorStore::setGauges(const std::vector<Gauge>& gauges) {
  json ops = json::array();
  json next = json::object();
  std::vector<std::string> order;
  for (const Gauge& g : gauges) {
    // A repeated id keeps its first position and name, so the order never holds duplicates.
    if (next.contains(g.configId)) continue;
    order.push_back(g.configId);
    auto it = servers_.find(g.configId);
    if (it == servers_.end()) {
      next[g.configId] = freshEntry(g);
      ops.push_back(patchOp("add", entryPath(g.configId), next[g.configId]));
    } else {
      next[g.configId] = *it;
      if ((*it)["name"] != g.name) {
        next[g.configId]["name"] = g.name;
        ops.push_back(patchOp("replace", entryPath(g.configId) + "/name", g.name));
      }
    }
  }
  // Any id that is no longer configured is removed, whatever state it had.
  for (const auto& [id, entry] : servers_.items())
    if (!next.contains(id)) ops.push_back(patchOp("remove", entryPath(id)));
  // The order is sent whole, and only when it differs.
  if (order != order_) ops.push_back(patchOp("replace", "/order", order));
  servers_ = std::move(next);
  order_ = std::move(order);
  if (!ops.empty()) publish(std::move(ops));
}

// An unknown id reads as not cleaning.
bool GpuMonitorStore::cleaning(const std::string& configId) const {
  auto it = servers_.find(configId);
  return it != servers_.end() && (*it)["cleaning"] == true;
}

void GpuMonitorStore::setFlag(const std::string& configId, const char* field, bool value) {
  auto it = servers_.find(configId);
  // Returns with nothing published when the id is gone or the flag already holds the value.
  if (it == servers_.end() || (*it)[field] == value) return;
  (*it)[field] = value;
  publish(json::array({patchOp("replace", entryPath(configId) + "/" + field, value)}));
}

void GpuMonitorStore::setConnected(const std::string& configId, bool connected) {
  setFlag(configId, "connected", connected);
}
void GpuMonitorStore::setLoading(const std::string& configId, bool loading) { setFlag(configId, "loading", loading); }
void GpuMonitorStore::setCleaning(const std::string& configId, bool cleaning) {
  setFlag(configId, "cleaning", cleaning);
}

// The comparison is made on the rounded JSON, so memory that moves by less than the rounding
// publishes nothing.
void GpuMonitorStore::setDevices(const std::string& configId, const std::vector<GpuDevice>& devices) {
  auto it = servers_.find(configId);
  if (it == servers_.end()) return;
  json& current = (*it)["devices"];
  json next = json::array();
  for (const GpuDevice& d : devices) next.push_back(deviceJson(d));
  if (next == current) return;
  const std::string base = entryPath(configId) + "/devices";
  json ops = json::array();
  // When a card appears or disappears, the list is replaced whole.
  if (next.size() != current.size()) {
    ops.push_back(patchOp("replace", base, next));
  } else {
    // Usually one card's memory moved: one number goes out, or the card whole when more
    // changed (one path instead of several keeps the patch small).
    for (size_t i = 0; i < next.size(); ++i) {
      const char* changed = nullptr;
      int count = 0;
      // Counts the fields that differ in one card. Moving used from 2456 to 2457 MiB changes only
      // used (percent stays 10.0), so one field path goes out. Moving to 2500 also changes
      // percent, so the whole card goes out. A name change always sends the card whole.
      for (const char* field : {"name", "total", "used", "percent"}) {
        if (next[i][field] == current[i][field]) continue;
        changed = field;
        ++count;
      }
      if (count == 1 && std::string_view(changed) != "name")
        ops.push_back(patchOp("replace", memberPath(base, i) + "/" + changed, next[i][changed]));
      else if (count > 0)
        ops.push_back(patchOp("replace", memberPath(base, i), next[i]));
    }
  }
  // current refers into servers_, so this updates the stored entry. ops is not empty here, because
  // the lists differ and have the same length, so at least one card differs.
  current = std::move(next);
  publish(std::move(ops));
}

// Leaves name and cleaning as they are, and publishes only the fields that differ from a fresh
// entry.
void GpuMonitorStore::reset(const std::string& configId) {
  auto it = servers_.find(configId);
  if (it == servers_.end()) return;
  json ops = json::array();
  const std::string base = entryPath(configId);
  auto set = [&](const char* field, json value) {
    if ((*it)[field] == value) return;
    (*it)[field] = value;
    ops.push_back(patchOp("replace", base + "/" + field, std::move(value)));
  };
  set("connected", false);
  set("loading", true);
  set("devices", json::array());
  if (!ops.empty()) publish(std::move(ops));
}

}  // namespace tavrin
