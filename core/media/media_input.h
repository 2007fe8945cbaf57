#pragma once
// A local media file opened for reading with libavformat. Only the usual clip and sound
// containers (MP4/MOV, Matroska/WebM, AVI, WAV, MP3, Ogg, FLAC, AAC) and the file itself are
// read: a playlist or any other format that would make the library open further files or
// addresses is refused.
#include <filesystem>
#include <memory>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace tavrin {

struct MediaInputCloser {
  void operator()(AVFormatContext* context) const;
};
using MediaInput = std::unique_ptr<AVFormatContext, MediaInputCloser>;

// Owners of the decoding objects read from it.
struct CodecContextFreer {
  void operator()(AVCodecContext* codec) const;
};
struct PacketFreer {
  void operator()(AVPacket* packet) const;
};
struct FrameFreer {
  void operator()(AVFrame* frame) const;
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;

// The opened file, or null with `error` set to the library's reason.
MediaInput openMediaInput(const std::filesystem::path& file, std::string& error);

// libavutil's text for one of its error codes.
std::string avErrorText(int code);

}  // namespace tavrin
