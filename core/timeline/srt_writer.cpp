/*
 * Turns text-track clips into SubRip cues. captionsOf gathers captions with millisecond times and
 * cleaned text and sorts them, srtTimestamp formats a time, and srtText numbers and joins the
 * cues. srtText writes each caption's text as it is, so it relies on the blank lines that
 * captionsOf removes.
 */
#include "core/timeline/srt_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Each end is rounded on its own: a clip at 1/6 s lasting 2/3 s ends at 833 ms, and the next clip,
// starting at 1/6 + 2/3 s, also begins at 833 ms.
int64_t toMilliseconds(double seconds) { return static_cast<int64_t>(std::floor(seconds * 1000 + 0.5)); }

// The caption's lines without carriage returns and blank lines.
std::string cueText(const std::string& text) {
  std::string out;
  size_t from = 0;
  // The <= makes the text after the last newline a line too. Carriage returns are removed so CRLF
  // text works, and lines of only spaces and tabs are dropped.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    if (line.find_first_not_of(" \t") != std::string::npos) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    from = end + 1;
  }
  return out;
}

}  // namespace

std::vector<Caption> captionsOf(const TrackList& tracks) {
  std::vector<Caption> captions;
  for (const auto& track : tracks) {
    if (track->type != "text") continue;
    for (const auto& clip : track->clips) {
      Caption c{toMilliseconds(clip->startTime), toMilliseconds(clip->end()), cueText(clip->name)};
      // A caption is dropped when its start is negative or when both ends round to the same
      // millisecond.
      if (c.text.empty() || c.endMs <= c.startMs || c.startMs < 0) continue;
      captions.push_back(std::move(c));
    }
  }
  // Stable, so equal starts keep track order and then clip order.
  std::stable_sort(captions.begin(), captions.end(),
                   [](const Caption& a, const Caption& b) { return a.startMs < b.startMs; });
  return captions;
}

std::string srtTimestamp(int64_t ms) {
  // Negative times clamp to zero. Hours do not wrap, so 360,000,000 ms prints as 100:00:00,000.
  ms = std::max<int64_t>(0, ms);
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string srtText(const std::vector<Caption>& captions) {
  std::string out;
  for (size_t i = 0; i < captions.size(); ++i) {
    const Caption& c = captions[i];
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srtTimestamp(c.startMs), srtTimestamp(c.endMs), c.text);
  }
  return out;
}

}  // namespace tavrin
