/*
 * Keeps the batch in plain fields and publishes, for each change, only the operations that change
 * made. begin replaces the whole state in one patch; setState, end and hide publish nothing when
 * nothing changes, so listeners see no revision without a change.
 */
#include "core/pipeline/audio_batch_store.h"

namespace tavrin {

namespace {

const char* stateName(AudioBatchStore::EntryState state) {
  switch (state) {
    case AudioBatchStore::EntryState::waiting: return "waiting";
    case AudioBatchStore::EntryState::running: return "running";
    case AudioBatchStore::EntryState::done: return "done";
    case AudioBatchStore::EntryState::failed: return "failed";
  }
  // Reached only for a value outside the four named states.
  return "waiting";
}

json entryJson(const AudioBatchStore::Entry& e) {
  return {{"shotId", e.shotId}, {"label", e.label}, {"state", stateName(e.state)}};
}

}  // namespace

json AudioBatchStore::snapshot() const {
  json entries = json::array();
  for (const Entry& e : entries_) entries.push_back(entryJson(e));
  // An empty chapter id is shown as null, and total is always the entry count, so neither needs
  // its own patch.
  return {{"active", active_},
          {"visible", visible_},
          {"chapterId", chapterId_.empty() ? json() : json(chapterId_)},
          {"completed", completed_},
          {"total", static_cast<int>(entries_.size())},
          {"entries", std::move(entries)}};
}

void AudioBatchStore::begin(const std::string& chapterId, std::vector<Entry> entries) {
  active_ = true;
  visible_ = true;
  chapterId_ = chapterId;
  completed_ = 0;
  entries_ = std::move(entries);
  publish(json::array({patchOp("replace", "", snapshot())}));
}

void AudioBatchStore::setState(size_t index, EntryState state) {
  // An index past the end or an unchanged state publishes nothing and leaves the revision as it
  // was.
  if (index >= entries_.size() || entries_[index].state == state) return;
  json ops = json::array();
  entries_[index].state = state;
  // For index 2 the path is "/entries/2/state".
  ops.push_back(patchOp("replace", memberPath(memberPath("/entries", index), "state"), stateName(state)));
  // Completed rises by one on each change into done and is reset only by begin.
  if (state == EntryState::done) {
    ++completed_;
    ops.push_back(patchOp("replace", "/completed", completed_));
  }
  publish(std::move(ops));
}

void AudioBatchStore::end() {
  if (!active_) return;
  active_ = false;
  publish(json::array({patchOp("replace", "/active", false)}));
}

void AudioBatchStore::hide() {
  if (!visible_) return;
  visible_ = false;
  publish(json::array({patchOp("replace", "/visible", false)}));
}

}  // namespace tavrin
