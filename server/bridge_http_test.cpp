// The bridge's HTTP side over real sockets: the checks, UI files, /media and /upload.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "server/bridge_test_support.h"

namespace tavrin::test {
namespace {

// Adds plain GET and media-URL helpers to the shared bridge fixture, which runs a real server on a
// local port.
class BridgeHttp : public ::testing::Test, public BridgeFixture {
 protected:
  http::response<http::string_body> get(const std::string& target) {
    return send(port(), request(http::verb::get, target));
  }
  // The whole absolute path is percent-encoded as one component, so its slashes travel as %2F.
  std::string mediaUrl(const fs::path& path) { return "/media/" + percentEncodeComponent(path.string()); }
};

// The token URL is sent by hand with no cookie. The answer must be a 302 to "/" carrying the
// session cookie. The token itself must be 64 lowercase hex digits.
TEST_F(BridgeHttp, TokenUrlSetsTheSessionCookie) {
  http::request<http::string_body> req{http::verb::get, "/?token=" + server->token(), 11};
  req.set(http::field::host, host());
  const auto res = send(port(), req);
  EXPECT_EQ(res.result_int(), 302);
  EXPECT_EQ(res[http::field::location], "/");
  EXPECT_EQ(res[http::field::set_cookie],
            "tavrin_session=" + server->token() + "; HttpOnly; SameSite=Strict; Path=/");

  EXPECT_EQ(server->entryUrl(),
            "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + server->token());
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_EQ(server->token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Two symlinks inside media/ point outside it, one to a file and one to a whole folder. They test
// that /media resolves links before checking roots.
TEST_F(BridgeHttp, RefusesWhatIsNotThisSession) {
  writeFile(dir / "media/a.png", "png");
  writeFile(dir / "secret.txt", "secret");
  fs::create_symlink(dir / "secret.txt", dir / "media/link.txt");
  fs::create_directory_symlink(dir.path(), dir / "media/up");
  const std::string inside = mediaUrl(dir / "media/a.png");

  // A nullopt field keeps the fixture's default, a good host or cookie. An empty cookie string
  // removes the header. An origin is set only when given.
  struct Case {
    std::string name;
    http::verb method;
    std::string target;
    std::optional<std::string> host;    // nullopt: this bridge's
    std::optional<std::string> cookie;  // nullopt: the session cookie
    std::optional<std::string> origin;
    int status;
  };
  // Has the right name and length but the wrong value, so only the value compare can refuse it.
  const std::string wrongCookie = "tavrin_session=" + std::string(64, '0');
  // A bad escape answers 400 and not 403, and so does a traversing upload name: both are refused
  // before any path is checked. A relative path under /media is refused even though the file
  // exists.
  const Case cases[] = {
      {"the page itself", http::verb::get, "/", {}, {}, {}, 200},
      {"no cookie", http::verb::get, "/", {}, "", {}, 403},
      {"wrong cookie", http::verb::get, "/assets/app.js", {}, wrongCookie, {}, 403},
      {"wrong token", http::verb::get, "/?token=" + std::string(64, '0'), {}, "", {}, 403},
      {"media without cookie", http::verb::get, inside, {}, "", {}, 403},
      {"stores' snapshots without cookie", http::verb::get, "/boot", {}, "", {}, 403},
      {"foreign host", http::verb::get, "/", "evil.example:" + std::to_string(port()), {}, {}, 403},
      {"other port", http::verb::get, "/", "127.0.0.1:1", {}, {}, 403},
      {"media outside the roots", http::verb::get, mediaUrl(dir / "secret.txt"), {}, {}, {}, 403},
      {"media with ..", http::verb::get, mediaUrl(dir / "media/../secret.txt"), {}, {}, {}, 403},
      {"media, relative path", http::verb::get, "/media/media%2Fa.png", {}, {}, {}, 403},
      {"media, symlink leading out", http::verb::get, mediaUrl(dir / "media/link.txt"), {}, {}, {}, 403},
      {"media, folder link leading out", http::verb::get, mediaUrl(dir / "media/up/secret.txt"), {}, {}, {}, 403},
      {"media, bad escape", http::verb::get, "/media/%zz", {}, {}, {}, 400},
      {"ui file with ..", http::verb::get, "/assets/%2E%2E/%2E%2E/secret.txt", {}, {}, {}, 403},
      {"upload without cookie", http::verb::post, "/upload?name=x.png", {}, "", {}, 403},
      {"upload from another page", http::verb::post, "/upload?name=x.png", {}, {}, "http://127.0.0.1:1", 403},
      {"upload named ../../x.png", http::verb::post, "/upload?name=..%2F..%2Fx.png", {}, {}, {}, 400},
  };
  for (const auto& c : cases) {
    auto req = request(c.method, c.target);
    if (c.host) req.set(http::field::host, *c.host);
    if (c.cookie) {
      if (c.cookie->empty()) req.erase(http::field::cookie);
      else req.set(http::field::cookie, *c.cookie);
    }
    if (c.origin) req.set(http::field::origin, *c.origin);
    // Each POST carries a short body, so an upload refused by the checks could still have written
    // a file. The two checks after the loop look for one.
    if (c.method == http::verb::post) req.body() = "data";
    EXPECT_EQ(send(port(), req).result_int(), c.status) << c.name;
  }
  // The traversing upload must write nothing, either where its name points or under uploads/.
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  EXPECT_FALSE(fs::exists(dir / "uploads/x.png"));
}

// Every case misses one requirement, and each must fail the handshake with 403. A client built
// from the fixture's defaults is then accepted, which shows the refusals came from the broken
// field alone.
TEST_F(BridgeHttp, RefusesForeignUpgrades) {
  struct Case {
    const char* name;
    RpcClient::Options options;
  } cases[] = {
      {"no cookie", {std::nullopt, origin(), host()}},
      {"wrong cookie", {"tavrin_session=" + std::string(64, '0'), origin(), host()}},
      {"foreign origin", {cookie(), "http://evil.example", host()}},
      {"other local origin", {cookie(), "http://127.0.0.1:1", host()}},
      {"no origin", {cookie(), std::nullopt, host()}},
      {"foreign host", {cookie(), origin(), "evil.example:" + std::to_string(port())}},
  };
  for (const auto& c : cases) {
    RpcClient client(port(), c.options);
    EXPECT_FALSE(client.accepted()) << c.name;
    EXPECT_EQ(client.handshakeStatus(), 403u) << c.name;
  }
  RpcClient good(*this);
  EXPECT_TRUE(good.accepted());
}

// The page is a fixed shell that preloads /boot. It is never cached, while the hashed asset file
// is.
TEST_F(BridgeHttp, ServesTheUi) {
  const auto index = get("/");
  ASSERT_EQ(index.result_int(), 200);
  EXPECT_EQ(index.body(),
            "<!doctype html><head><title>Tavrin</title>"
            "<link rel=\"preload\" href=\"/boot\" as=\"fetch\" crossorigin=\"anonymous\"></head>"
            "<body><div id=\"root\"></div></body>");
  EXPECT_EQ(index[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(index[http::field::cache_control], "no-store");
  EXPECT_EQ(index["X-Content-Type-Options"], "nosniff");
  const std::string p = std::to_string(port());
  EXPECT_NE(index["Content-Security-Policy"].find("connect-src 'self' ws://127.0.0.1:" + p +
                                                  " ws://localhost:" + p + ";"),
            std::string::npos);

  const auto script = get("/assets/app.js");
  EXPECT_EQ(script.result_int(), 200);
  EXPECT_EQ(script.body(), "console.log('ui');");
  EXPECT_EQ(script[http::field::content_type], "text/javascript; charset=utf-8");

  // Screens of the single-page app get the page; a missing asset is a 404.
  EXPECT_EQ(get("/storyboard/chapter-1").body(), index.body());
  EXPECT_EQ(get("/assets/missing.js").result_int(), 404);
}

// A store text holding a script tag must never appear in the page. Only the store named
// "boot-storage" is in /boot's answer, with rev 0.
TEST_F(BridgeHttp, BootAnswersTheBootStoresSnapshots) {
  // The page itself never carries store text.
  const json state = {{"note", "</script><script>alert(1)</script> <!-- 标题"}};
  addStore("boot-storage", state);
  addStore("other-storage", json::object());
  EXPECT_EQ(get("/").body().find("alert"), std::string::npos);
  const auto boot = get("/boot");
  ASSERT_EQ(boot.result_int(), 200);
  EXPECT_EQ(boot[http::field::content_type], "application/json");
  EXPECT_EQ(boot[http::field::cache_control], "no-store");
  EXPECT_EQ(json::parse(boot.body()), json::array({{{"store", "boot-storage"}, {"rev", 0}, {"state", state}}}));
  // Hashed assets may be kept by the browser for good; the page never is.
  EXPECT_EQ(get("/assets/app.js")[http::field::cache_control], "public, max-age=31536000, immutable");
}

// The file name has a space and non-ASCII text, which checks the percent-decoding. The body is ten
// bytes, 0 to 9, so each range case can be checked against the byte values.
TEST_F(BridgeHttp, ServesMediaWithRanges) {
  const fs::path file = dir / "media/分镜 1.mp4";
  writeFile(file, "0123456789");
  const std::string url = mediaUrl(file);

  const auto whole = get(url);
  ASSERT_EQ(whole.result_int(), 200);
  EXPECT_EQ(whole.body(), "0123456789");
  EXPECT_EQ(whole[http::field::content_type], "video/mp4");
  EXPECT_EQ(whole[http::field::accept_ranges], "bytes");

  struct Case {
    const char* range;
    int status;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
  };
  for (const auto& c : cases) {
    auto req = request(http::verb::get, url);
    req.set(http::field::range, c.range);
    const auto res = send(port(), req);
    EXPECT_EQ(res.result_int(), c.status) << c.range;
    EXPECT_EQ(res[http::field::content_range], c.contentRange) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
  }

  const auto head = send(port(), request(http::verb::head, url));
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_EQ(head[http::field::content_length], "10");
  EXPECT_TRUE(head.body().empty());

  EXPECT_EQ(get(mediaUrl(dir / "media/missing.png")).result_int(), 404);
  // A folder path answers 404, the same as a missing file.
  EXPECT_EQ(get(mediaUrl(dir / "media")).result_int(), 404);
}

// Just over 3 MiB, filled with a repeating pattern of period 251, so a dropped, doubled or
// reordered chunk would not compare equal.
TEST_F(BridgeHttp, StreamsLargeMediaWhole) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  writeFile(dir / "media/big.wav", bytes);

  const auto res = get(mediaUrl(dir / "media/big.wav"));
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(res[http::field::content_type], "audio/wav");
  EXPECT_TRUE(res.body() == bytes);

  auto req = request(http::verb::get, mediaUrl(dir / "media/big.wav"));
  // A range start of 100000 must stream the rest of the large file as a 206.
  req.set(http::field::range, "bytes=100000-");
  const auto tail = send(port(), req);
  EXPECT_EQ(tail.result_int(), 206);
  EXPECT_TRUE(tail.body() == bytes.substr(100000));
}

// Both uploads use the name "a.png". The second gets " (1)" before the extension, and the first
// file keeps its content. The answer gives the stored name, its size in bytes (6 for "second") and
// its full path.
TEST_F(BridgeHttp, UploadsNeverOverwrite) {
  auto upload = [&](const std::string& body) {
    auto req = request(http::verb::post, "/upload?name=a.png");
    req.set(http::field::origin, origin());
    req.body() = body;
    const auto res = send(port(), req);
    EXPECT_EQ(res.result_int(), 200) << res.body();
    return json::parse(res.body());
  };
  const json first = upload("first");
  const json second = upload("second");

  EXPECT_EQ(first["name"], "a.png");
  EXPECT_EQ(second["name"], "a (1).png");
  EXPECT_EQ(second["size"], 6);
  EXPECT_EQ(fs::path(second["path"].get<std::string>()), dir / "uploads/a (1).png");
  EXPECT_EQ(readWhole(dir / "uploads/a.png"), "first");
  EXPECT_EQ(readWhole(dir / "uploads/a (1).png"), "second");
  // No temporary file stays behind, and the new files can be shown through /media.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "uploads"), fs::directory_iterator()), 2);
  // A new upload is inside the media scope at once, so it can be fetched back through /media.
  EXPECT_TRUE(scope.allows(dir / "uploads/a (1).png"));
  EXPECT_EQ(get(mediaUrl(dir / "uploads/a (1).png")).body(), "second");
}

// A chunked body has no Content-Length, so the upload answers 411 and writes nothing.
TEST_F(BridgeHttp, UploadNeedsALength) {
  auto req = request(http::verb::post, "/upload?name=b.png");
  req.chunked(true);
  req.body() = "data";
  EXPECT_EQ(send(port(), req).result_int(), 411);
  EXPECT_FALSE(fs::exists(dir / "uploads/b.png"));
}

// A large body through libcurl, which asks "Expect: 100-continue" first.
TEST_F(BridgeHttp, UploadsLargeBodiesFromCurl) {
  std::string bytes(5 * 1024 * 1024, 'x');
  std::string answer;
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  const std::string url = "http://" + host() + "/upload?name=" + percentEncodeComponent("视频 1.mp4");
  curl_slist* headers = curl_slist_append(nullptr, ("Cookie: " + cookie()).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 30000L);
  // Bypasses any proxy set in the environment, so the request goes straight to the local bridge.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The unary plus turns the captureless lambda into a plain function pointer. curl_easy_setopt is
  // variadic and cannot take a lambda object.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* data, size_t size, size_t n, void* out) {
                     static_cast<std::string*>(out)->append(data, size * n);
                     return size * n;
                   });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  ASSERT_EQ(rc, CURLE_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json::parse(answer)["name"], "视频 1.mp4");
  EXPECT_EQ(fs::file_size(dir / "uploads/视频 1.mp4"), bytes.size());
}

// Stopping the server while a WebSocket client is open must send a close frame, so the client's
// read ends empty. The connection count must then drop to zero.
TEST_F(BridgeHttp, StopClosesOpenConnections) {
  RpcClient client(*this);
  client.call("rpc.describe");
  EXPECT_EQ(server->connectionCount(), 1u);
  std::thread stopper([&] { server->stop(); });
  EXPECT_FALSE(client.next().has_value());  // the close frame ends the read
  stopper.join();
  EXPECT_EQ(server->connectionCount(), 0u);
}

}  // namespace
}  // namespace tavrin::test
