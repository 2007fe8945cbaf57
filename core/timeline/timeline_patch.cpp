/*
 * Builds JSON Patch operations that turn one track list into another. Tracks and clips are
 * compared by pointer first, so elements an edit did not replace produce nothing. listChanges
 * trims the runs that are equal at both ends and matches the rest by id. It emits removes, then
 * adds, then member-by-member diffs of the matched elements. trackChanges recurses into each
 * track's clips with clipChanges. The order keeps every path valid for the operations already
 * applied before it.
 */
#include "core/timeline/timeline_patch.h"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>

#include "core/persistence/store.h"

namespace tavrin {

namespace {

template <class T>
void member(json& ops, const std::string& base, const char* key, const T& before, const T& after) {
  // Members that are always present only ever need a replace of the new value.
  if (!(before == after)) ops.push_back(patchOp("replace", base + "/" + key, after));
}

template <class T>
void optionalMember(json& ops, const std::string& base, const char* key,
                    const std::optional<T>& before, const std::optional<T>& after) {
  // An optional that became empty is removed; otherwise setMember is told whether the key already
  // existed.
  if (before == after) return;
  const std::string path = base + "/" + key;
  if (!after) ops.push_back(patchOp("remove", path));
  else setMember(ops, path, *after, before.has_value());
}

// Keys a record keeps without knowing them sit beside its own members.
void extraMembers(json& ops, const std::string& base, const json& before, const json& after) {
  // Removals of keys gone from `after` come first; then keys that are new or whose values differ
  // are set.
  if (before == after) return;
  for (auto& [k, v] : before.items())
    if (!after.contains(k)) ops.push_back(patchOp("remove", memberPath(base, k)));
  for (auto& [k, v] : after.items()) {
    auto it = before.find(k);
    if (it == before.end() || *it != v) setMember(ops, memberPath(base, k), v, it != before.end());
  }
}

void clipChanges(json& ops, const std::string& base, const Clip& a, const Clip& b) {
  member(ops, base, "trackId", a.trackId, b.trackId);
  member(ops, base, "name", a.name, b.name);
  member(ops, base, "startTime", a.startTime, b.startTime);
  member(ops, base, "duration", a.duration, b.duration);
  member(ops, base, "type", a.type, b.type);
  member(ops, base, "src", a.src, b.src);
  optionalMember(ops, base, "color", a.color, b.color);
  optionalMember(ops, base, "thumbnail", a.thumbnail, b.thumbnail);
  optionalMember(ops, base, "shotId", a.shotId, b.shotId);
  optionalMember(ops, base, "speed", a.speed, b.speed);
  extraMembers(ops, base, a.extra, b.extra);
}

void trackChanges(json& ops, const std::string& base, const Track& a, const Track& b);

// Edits of a list whose elements carry unique ids: removals (highest index first), then
// insertions at their final indexes (lowest first), then changes of the elements kept. Kept
// elements are those in both lists whose order did not change, allowing for one element that
// moved; anything less regular is removed and added again, which is still exact.
template <class Ptr, class Changes>
void listChanges(json& ops, const std::string& base, const std::vector<Ptr>& before,
                 const std::vector<Ptr>& after, Changes changes) {
  // p counts the leading elements that are the same pointer, and s the trailing ones. s is bounded
  // so the two runs never overlap. Example: before [A,B,C] and after [A,X,C] give p=1, s=1,
  // oldEnd=newEnd=2, so only index 1 is examined.
  size_t p = 0;
  while (p < before.size() && p < after.size() && before[p] == after[p]) ++p;
  size_t s = 0;
  while (s < before.size() - p && s < after.size() - p &&
         before[before.size() - 1 - s] == after[after.size() - 1 - s])
    ++s;
  const size_t oldEnd = before.size() - s, newEnd = after.size() - s;
  if (p == oldEnd && p == newEnd) return;

  // Only the untrimmed middle is indexed by id. If any id repeats in either list, unique turns
  // false, nothing is kept, and the whole middle is removed and added again.
  std::unordered_map<std::string_view, size_t> oldIndex, newIndex;
  bool unique = true;
  for (size_t i = p; i < oldEnd; ++i) unique &= oldIndex.emplace(before[i]->id, i).second;
  for (size_t i = p; i < newEnd; ++i) unique &= newIndex.emplace(after[i]->id, i).second;

  std::vector<char> keptOld(oldEnd - p, 0), keptNew(newEnd - p, 0);
  std::vector<std::pair<size_t, size_t>> kept;  // (old index, new index)
  if (unique) {
    std::vector<size_t> a, b;  // indexes of the common ids, in each list's order
    for (size_t i = p; i < oldEnd; ++i)
      if (newIndex.count(before[i]->id)) a.push_back(i);
    for (size_t i = p; i < newEnd; ++i)
      if (oldIndex.count(after[i]->id)) b.push_back(i);
    auto sameOrderWithout = [&](std::optional<std::string_view> skip) {
      size_t i = 0, j = 0;
      while (true) {
        while (i < a.size() && skip && before[a[i]]->id == *skip) ++i;
        while (j < b.size() && skip && after[b[j]]->id == *skip) ++j;
        if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
        if (before[a[i]]->id != after[b[j]]->id) return false;
        ++i, ++j;
      }
    };
    std::optional<std::string_view> moved;
    // When the common ids are not in the same order, j finds where the two sequences first differ.
    // The code tries treating the old element there as the moved one, then the new one; if neither
    // restores the order, nothing is kept. Example: middles [A,B,C] and [B,C,A] differ at j=0;
    // skipping A leaves B,C on both sides, so A is removed and re-added while B and C are kept.
    if (!sameOrderWithout(std::nullopt)) {
      size_t j = 0;
      while (before[a[j]]->id == after[b[j]]->id) ++j;
      if (sameOrderWithout(before[a[j]]->id)) moved = before[a[j]]->id;
      else if (sameOrderWithout(after[b[j]]->id)) moved = after[b[j]]->id;
      else a.clear();
    }
    // kept is filled in old-index order, and each pair records the new index where the element's
    // changes are addressed.
    for (size_t oi : a) {
      if (moved && before[oi]->id == *moved) continue;
      const size_t ni = newIndex.at(before[oi]->id);
      kept.emplace_back(oi, ni);
      keptOld[oi - p] = keptNew[ni - p] = 1;
    }
  }
  // Removals run from the highest index down, so each index still points at the original element
  // when its op applies.
  for (size_t i = oldEnd; i-- > p;)
    if (!keptOld[i - p]) ops.push_back(patchOp("remove", fmt::format("{}/{}", base, i)));
  // Adds run lowest index first at their final positions, so after all of them every index matches
  // `after`.
  for (size_t i = p; i < newEnd; ++i)
    if (!keptNew[i - p]) ops.push_back(patchOp("add", fmt::format("{}/{}", base, i), *after[i]));
  // Changes use new indexes, which are valid once all removes and adds are done. Same-pointer
  // pairs are skipped.
  for (auto [oi, ni] : kept)
    if (before[oi] != after[ni]) changes(ops, fmt::format("{}/{}", base, ni), *before[oi], *after[ni]);
}

void trackChanges(json& ops, const std::string& base, const Track& a, const Track& b) {
  // Track members are diffed before its clips, whose paths sit under base + "/clips".
  member(ops, base, "id", a.id, b.id);
  member(ops, base, "type", a.type, b.type);
  member(ops, base, "name", a.name, b.name);
  extraMembers(ops, base, a.extra, b.extra);
  listChanges(ops, base + "/clips", a.clips, b.clips, clipChanges);
}

}  // namespace

void appendTracksPatch(const TrackList& before, const TrackList& after, json& ops) {
  listChanges(ops, "/tracks", before, after, trackChanges);
}

}  // namespace tavrin
