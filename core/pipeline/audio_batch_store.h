#pragma once
// The store "audio-batch": the chapter voicing in progress, one entry per line with its state,
// shown by the batch panel until 3000 ms after the batch ends. In memory only; every change
// publishes the few operations it made.
#include <string>
#include <vector>

#include "core/persistence/store.h"

namespace tavrin {

class AudioBatchStore : public Store {
 public:
  static constexpr const char* kName = "audio-batch";
  enum class EntryState { waiting, running, done, failed };
  struct Entry {
    std::string shotId;
    std::string label;
    EntryState state = EntryState::waiting;
  };

  AudioBatchStore() : Store(kName) {}

  json snapshot() const override;
  void applyRestored(const json&) override {}  // never persisted

  bool active() const { return active_; }
  bool visible() const { return visible_; }
  const std::vector<Entry>& entries() const { return entries_; }
  int completed() const { return completed_; }

  // A new batch: every entry waiting, active and visible.
  void begin(const std::string& chapterId, std::vector<Entry> entries);
  // `done` entries also count as completed.
  void setState(size_t index, EntryState state);
  void end();   // no longer active (still visible)
  void hide();

 private:
  bool active_ = false;
  bool visible_ = false;
  std::string chapterId_;
  int completed_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace tavrin
