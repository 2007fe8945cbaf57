// The native commands against a real HTTP server and real files: answers, error texts, forms,
// local files and streamed downloads.
#include "core/net/native_commands.h"
#include "core/base/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/base/url_codec.h"
#include "core/project/project_folders.h"
#include "core/testsupport/error_text.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::errorOf;

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Temporary files count too, so a leftover partial download makes this nonzero.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Each test gets its own simulated server with /echo and /status/ routes, and a temporary folder
// that is the scope's only root.
class NativeCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echoes the request: method, content type and custom header in headers, the body back.
    server.route("*", "/echo", [](const SimRequest& r) {
      SimResponse res = SimResponse::text(r.body, 200, "application/octet-stream");
      res.headers.emplace_back("X-Method", r.method);
      res.headers.emplace_back(
          "X-Content-Type", r.headers.count("content-type") ? r.header("content-type") : "(none)");
      res.headers.emplace_back("X-Custom", r.header("x-custom"));
      return res;
    });
    server.route("*", "/status/", [](const SimRequest& r) {
      // For "/status/404", substr(8) is "404", used both in the body text and as the status code.
      return SimResponse::text("answer " + r.path.substr(8), std::stoi(r.path.substr(8)));
    });
    server.start();
    // Only the temporary root is allowed, so any path outside it, and any relative path, is
    // refused.
    scope.addRoot(root.path());
  }

  std::string url(const std::string& path) const { return server.baseUrl() + path; }

  SimHttpServer server;
  test::TempDir root;
  FileScope scope;
};

TEST_F(NativeCommandsTest, HttpRequestSendsTheMethodInUpperCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"patch", "PATCH"}, {"Get", "GET"},       {"POST", "POST"},
      {"put", "PUT"},     {"delete", "DELETE"}, {"head", "HEAD"},
  };
  for (const auto& [given, sent] : cases) {
    const native::HttpAnswer answer = native::http_request(given, url("/echo"), {}, std::nullopt);
    EXPECT_EQ(answer.status, 200) << given;
    // Answer header names are lower-cased, hence "x-method" for the server's X-Method.
    EXPECT_EQ(answer.headers.at("x-method"), sent) << given;
  }
}

TEST_F(NativeCommandsTest, HttpRequestRefusesOtherMethodsAsGiven) {
  // The empty string is refused too, and the message keeps the given case: "options", not
  // "OPTIONS".
  for (const char* method : {"OPTIONS", "options", "TRACE", ""}) {
    EXPECT_EQ(errorOf([&] { native::http_request(method, url("/echo"), {}, std::nullopt); }),
              std::string("Unsupported method: ") + method);
  }
}

TEST_F(NativeCommandsTest, HttpRequestReturnsErrorStatusesAsAnswers) {
  server.route("GET", "/broken", [](const SimRequest&) {
    SimResponse res = SimResponse::text("{\"error\":\"boom\"}", 500, "application/json");
    // The two X-Twice headers show that the last value wins; X-Latin's value is not ASCII, so the
    // answer drops it.
    res.headers = {{"Content-Type", "application/json"},
                   {"X-Twice", "first"},
                   {"X-Twice", "second"},
                   {"X-Latin", "caf\xc3\xa9"}};
    return res;
  });
  const native::HttpAnswer answer = native::http_request("GET", url("/broken"), {}, std::nullopt);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, "{\"error\":\"boom\"}");
  EXPECT_EQ(answer.headers.at("content-type"), "application/json");
  EXPECT_EQ(answer.headers.at("x-twice"), "second");
  EXPECT_EQ(answer.headers.count("x-latin"), 0u);

  const json j = answer;
  EXPECT_EQ(j["status"], 500);
  EXPECT_EQ(j["headers"]["x-twice"], "second");
}

TEST_F(NativeCommandsTest, HttpRequestSendsBodyAndHeadersUnchanged) {
  const native::HttpAnswer withBody =
      native::http_request("post", url("/echo"), {{"X-Custom", "yes"}}, std::string("a=1&b=\x01"));
  EXPECT_EQ(withBody.body, "a=1&b=\x01");
  EXPECT_EQ(withBody.headers.at("x-content-type"), "(none)");
  EXPECT_EQ(withBody.headers.at("x-custom"), "yes");

  // "Bad Name" contains a space, so the request fails with an error that names the header.
  EXPECT_THAT(errorOf([&] {
                native::http_request("GET", url("/echo"), {{"Bad Name", "x"}}, std::nullopt);
              }),
              HasSubstr("Bad Name"));
}

TEST_F(NativeCommandsTest, RefusedStatusesGiveEachCommandsText) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  // Each refused status shows as its code plus its reason phrase.
  const Case cases[] = {
      {"download_image", [&] { native::download_image(url("/status/404")); },
       "Request failed with status: 404 Not Found"},
      {"http_get", [&] { native::http_get(url("/status/503")); },
       "Request failed with status: 503 Service Unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.expected) << c.name;
}

TEST_F(NativeCommandsTest, SuccessfulAnswersComeBackWhole) {
  // The length is given explicitly so the embedded NUL bytes are kept in the string.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\xff", 11);
  server.route("GET", "/bytes",
               [&](const SimRequest&) { return SimResponse::text(binary, 200, "image/png"); });
  server.route("GET", "/latin", [](const SimRequest&) {
    return SimResponse::text("caf\xe9", 200, "text/plain; charset=iso-8859-1");
  });
  EXPECT_EQ(native::download_image(url("/bytes")), binary);
  // An ISO-8859-1 body "caf\xe9" comes back as the UTF-8 bytes "caf\xc3\xa9", so http_get decodes
  // by the declared charset.
  EXPECT_EQ(native::http_get(url("/latin")), "caf\xc3\xa9");
}

TEST_F(NativeCommandsTest, ReadsLocalFilesAsDataAddresses) {
  // A space and a percent sign in the folder name exercise percent-encoding in the local media
  // URL.
  const fs::path dir = root / "pics 100%";
  fs::create_directories(dir);
  const std::string bytes("\x89PNG\r\n\x1a\n\0\x01", 10);
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"pic.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"b.Jpeg", "image/jpeg"},
      {"c.webp", "image/webp"},
      {"d.gif", "application/octet-stream"},
      {"noext", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    writeBytes(file, bytes);
    const std::string expected = std::string("data:") + c.type + ";base64," + base64Encode(bytes);
    // The local media URL and the plain path must give the same data address.
    EXPECT_EQ(native::read_local_file_to_base64(localMediaUrl(file), scope), expected) << c.name;
    EXPECT_EQ(native::read_local_file_to_base64(file.string(), scope), expected) << c.name;
  }
}

TEST_F(NativeCommandsTest, LocalMediaUrlKeepsAPercentWithoutTwoHexDigits) {
  const fs::path file = root / "100%zz.png";
  writeBytes(file, "x");
  // "%2F" decodes to "/", while "%zz" is not a valid escape and must stay literally "%zz" in the
  // file name.
  const std::string address =
      "http://asset.localhost/" + percentEncodeComponent(root.path().string()) + "%2F100%zz.png";
  EXPECT_EQ(native::read_local_file_to_base64(address, scope),
            "data:image/png;base64," + base64Encode("x"));
}

TEST_F(NativeCommandsTest, LocalFileFailures) {
  test::TempDir elsewhere;
  writeBytes(elsewhere / "secret.png", "x");
  fs::create_directories(root / "sub");
  writeBytes(root / "inside.png", "x");
  const std::string outside = (elsewhere / "secret.png").string();
  // The ".." path points inside root yet is expected to be refused, so the scope judges the path
  // as written.
  const std::string dotted = (root / "sub" / ".." / "inside.png").string();
  const std::string missing = (root / "missing.png").string();

  struct Case {
    std::string path;
    std::string expected;
  };
  // A relative path is refused by the scope; a missing file fails at open, and a directory opens
  // but fails at read with "Is a directory".
  const Case cases[] = {
      {outside, "Access denied: " + outside + " is outside the allowed folders"},
      {localMediaUrl(outside), "Access denied: " + outside + " is outside the allowed folders"},
      {dotted, "Access denied: " + dotted + " is outside the allowed folders"},
      {"relative.png", "Access denied: relative.png is outside the allowed folders"},
      {missing, "Failed to open file " + missing + ": No such file or directory"},
      {(root / "sub").string(), "Failed to read file: Is a directory"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { native::read_local_file_to_base64(c.path, scope); }), c.expected)
        << c.path;

  EXPECT_THAT(errorOf([&] {
                // %FF decodes to a lone 0xFF byte, which is not valid UTF-8.
                native::read_local_file_to_base64("http://asset.localhost/%2Ftmp%2F%FF.png", scope);
              }),
              HasSubstr("invalid UTF-8"));
}

TEST_F(NativeCommandsTest, DownloadStreamsTheBodyIntoTheFile) {
  // 3 << 20 is 3 MiB; the byte pattern depends on i, so reordered or dropped chunks would show in
  // the comparison.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  server.route("GET", "/video", [&](const SimRequest&) {
    SimResponse res;
    // Served as three chunks of 1 << 20 bytes.
    for (size_t at = 0; at < big.size(); at += 1 << 20)
      res.chunks.push_back({{}, big.substr(at, 1 << 20)});
    return res;
  });
  const fs::path target = root / "clip.mp4";
  // A file already at the target is replaced; the count of 1 below shows no temporary file
  // remains.
  writeBytes(target, "old");
  EXPECT_EQ(native::download_file_to_path(url("/video"), target.string(), scope), target.string());
  EXPECT_EQ(readBytes(target), big);
  EXPECT_EQ(entriesIn(root.path()), 1u);

  // An empty body still produces a zero-length file, since onHead opens the file before any chunk
  // arrives.
  server.route("GET", "/empty", [](const SimRequest&) { return SimResponse::text(""); });
  native::download_file_to_path(url("/empty"), (root / "empty.bin").string(), scope);
  EXPECT_TRUE(fs::exists(root / "empty.bin"));
  EXPECT_EQ(fs::file_size(root / "empty.bin"), 0u);
}

TEST_F(NativeCommandsTest, FailedDownloadsLeaveNothing) {
  test::TempDir elsewhere;
  std::atomic<int> requests{0};
  server.route("GET", "/video", [&](const SimRequest&) {
    ++requests;
    return SimResponse::text("video bytes");
  });
  const std::string intoMissing = (root / "no such folder" / "clip.mp4").string();
  // Missing folders are not created, so the file system's error surfaces.
  EXPECT_THAT(errorOf([&] { native::download_file_to_path(url("/video"), intoMissing, scope); }),
              HasSubstr("No such file or directory"));
  EXPECT_EQ(errorOf([&] {
              native::download_file_to_path(url("/status/404"), (root / "a.mp4").string(), scope);
            }),
            "Request failed with status: 404 Not Found");
  // Neither failure left a file or a temporary behind in root.
  EXPECT_EQ(entriesIn(root.path()), 0u);

  requests = 0;
  const std::string outside = (elsewhere / "clip.mp4").string();
  const std::string dotted = (root / ".." / "clip.mp4").string();
  for (const std::string& path : {outside, dotted}) {
    EXPECT_EQ(errorOf([&] { native::download_file_to_path(url("/video"), path, scope); }),
              "Access denied: " + path + " is outside the allowed folders");
  }
  // The scope refusal comes before any request reaches the server.
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(entriesIn(elsewhere.path()), 0u);
}

TEST_F(NativeCommandsTest, CancelledDownloadLeavesNoFile) {
  server.route("GET", "/slow", [](const SimRequest&) {
    SimResponse res;
    // The first 64 KiB arrive at once, then 50 single bytes 100 ms apart, about five seconds in
    // all, leaving time to cancel mid-transfer.
    res.chunks.push_back({{}, std::string(64 << 10, 'a')});
    for (int i = 0; i < 50; ++i) res.chunks.push_back({std::chrono::milliseconds(100), "b"});
    return res;
  });
  CancelSource source;
  std::thread canceller([&] {
    // The temporary file appears once the first bytes are in.
    test::waitUntil([&] { return entriesIn(root.path()) > 0; });
    source.cancel();
  });
  EXPECT_THROW(native::download_file_to_path(url("/slow"), (root / "clip.mp4").string(), scope,
                                             source.token()),
               CancelledError);
  canceller.join();
  // The cancelled download removed its temporary file.
  EXPECT_EQ(entriesIn(root.path()), 0u);
}

}  // namespace
}  // namespace tavrin
