#pragma once
// The image host: turns a local picture into a public address that remote models can fetch.
// Uploads are signed the way every vendor request is (time, nonce, MD5 with the signing text).
#include <chrono>
#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

struct ImageFile {
  std::string name;      // the file name the host sees, e.g. "scene.png"
  std::string mimeType;  // "image/png" when the picture did not say
  std::string bytes;
};

class ImageHost {
 public:
  static constexpr std::chrono::milliseconds kTimeout{60000};

  // The build's (or overridden) image host address and signing text.
  ImageHost();
  ImageHost(std::string baseUrl, std::string signingKey, std::chrono::milliseconds timeout = kTimeout);

  // POST {base}/client/image/upload with the picture as the multipart field `image`. Returns
  // the trimmed `data.url` of a {code: 200} answer; throws Error("Upload failed: <status>") for
  // a refused request, the answer's `message` (or "Upload failed with unknown error") for any
  // other answer, and CancelledError on a cancel.
  std::string uploadImage(const ImageFile& file, const CancelToken& cancel = {}) const;

  const std::string& baseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;
  std::string signingKey_;
  std::chrono::milliseconds timeout_;
};

}  // namespace tavrin
