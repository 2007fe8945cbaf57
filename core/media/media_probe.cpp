#include "core/media/media_probe.h"

#include "core/media/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <memory>
#include <system_error>

namespace tavrin {

namespace {

// When the headers leave something open: how much may be read to find it.
constexpr int64_t kInfoBytes = 4 << 20;
constexpr int64_t kInfoDuration = 5 * AV_TIME_BASE;

bool isMovingPicture(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
         stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
         !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool isSound(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
         stream->codecpar->codec_id != AV_CODEC_ID_NONE;
}

// Whether the headers left the length or a picture size open.
bool needsPackets(const AVFormatContext* context) {
  if (context->nb_streams == 0 || context->duration == AV_NOPTS_VALUE || context->duration <= 0) return true;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* s = context->streams[i];
    if (isMovingPicture(s) && (s->codecpar->width <= 0 || s->codecpar->height <= 0)) return true;
  }
  return false;
}

double lengthOf(const AVFormatContext* context) {
  if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
    return static_cast<double>(context->duration) / AV_TIME_BASE;
  double longest = 0;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* s = context->streams[i];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0 && s->time_base.den > 0)
      longest = std::max(longest, static_cast<double>(s->duration) * av_q2d(s->time_base));
  }
  return longest;
}

// Where the samples a stream's index points at end, or 0 when the container keeps no index of
// them in its headers (streamed formats).
int64_t indexedEnd(AVStream* stream) {
  int64_t end = 0;
  const int count = avformat_index_get_entries_count(stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry && entry->pos >= 0) end = std::max(end, entry->pos + static_cast<int64_t>(entry->size));
  }
  return end;
}

}  // namespace

MediaProbe probeMedia(const std::filesystem::path& file) {
  MediaProbe probe;
  const std::string name = file.filename().string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    probe.error = "Media file not found: " + file.string();
    return probe;
  }
  if (std::filesystem::file_size(file, ec) == 0 && !ec) {
    probe.error = "Not a playable media file: " + name + " is empty";
    return probe;
  }

  std::string failure;
  MediaInput input = openMediaInput(file, failure);
  if (!input) {
    probe.error = "Not a playable media file: " + name + " (" + failure + ")";
    return probe;
  }
  AVFormatContext* context = input.get();

  if (needsPackets(context)) {
    context->probesize = kInfoBytes;
    context->max_analyze_duration = kInfoDuration;
    // A failure here leaves what the headers said, which is judged below.
    avformat_find_stream_info(context, nullptr);
  }

  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* s = context->streams[i];
    if (isMovingPicture(s) && !probe.hasVideo) {
      probe.hasVideo = true;
      probe.width = s->codecpar->width;
      probe.height = s->codecpar->height;
    } else if (isSound(s)) {
      probe.hasAudio = true;
    }
  }
  if (!probe.hasVideo && !probe.hasAudio) {
    probe = {};
    probe.error = "Not a playable media file: " + name + " has no video or audio stream";
    return probe;
  }
  // A clip whose index comes first still reads as whole when the download stopped half way:
  // the samples the index lists must all be in the file.
  const auto size = static_cast<int64_t>(std::filesystem::file_size(file, ec));
  for (unsigned i = 0; i < context->nb_streams && !ec; ++i) {
    if (indexedEnd(context->streams[i]) > size) {
      probe = {};
      probe.error = "Not a playable media file: " + name + " is cut short";
      return probe;
    }
  }
  probe.durationSeconds = lengthOf(context);
  return probe;
}

}  // namespace tavrin
