#pragma once
// A Beast response body that streams bytes [offset, offset + length) of an open file in
// 64 KiB pieces, so a gigabyte video never sits in memory. Beast's file_body always sends
// the whole file; Range answers need a part of it.
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace tavrin {

struct FileRangeBody {
  struct value_type {
    boost::beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body)
        : body_(body), remain_(body.length) {}

    void init(boost::beast::error_code& ec) {
      ec = {};
      if (body_.offset > 0) body_.file.seek(body_.offset, ec);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      if (!buffer_) buffer_ = std::make_unique<char[]>(kChunk);
      const size_t want = remain_ < kChunk ? static_cast<size_t>(remain_) : kChunk;
      const size_t got = body_.file.read(buffer_.get(), want, ec);
      if (ec) return boost::none;
      if (got == 0) {
        // The file shrank while being sent: the promised length can no longer be met.
        ec = boost::beast::http::error::short_read;
        return boost::none;
      }
      remain_ -= got;
      return {{const_buffers_type(buffer_.get(), got), remain_ > 0}};
    }

   private:
    static constexpr size_t kChunk = 64 * 1024;
    value_type& body_;
    uint64_t remain_;
    std::unique_ptr<char[]> buffer_;
  };
};

}  // namespace tavrin
