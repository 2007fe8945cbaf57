#include "core/media/media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace tavrin {

namespace {
// Demuxer names as libavformat lists them; one of a demuxer's names is enough.
constexpr const char* kContainers = "mov,mp4,matroska,webm,avi,wav,w64,mp3,ogg,flac,aac";
}  // namespace

void MediaInputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }
void CodecContextFreer::operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
void PacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void FrameFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }

std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

MediaInput openMediaInput(const std::filesystem::path& file, std::string& error) {
  AVFormatContext* context = avformat_alloc_context();
  if (!context) {
    error = "out of memory";
    return nullptr;
  }
  context->format_whitelist = av_strdup(kContainers);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The explicit scheme keeps a name with a colon in it from reading as another protocol.
  std::error_code ec;
  const std::string url = "file:" + std::filesystem::absolute(file, ec).string();
  const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);  // frees on failure
  av_dict_free(&options);
  if (opened < 0) {
    error = avErrorText(opened);
    return nullptr;
  }
  return MediaInput(context);
}

}  // namespace tavrin
