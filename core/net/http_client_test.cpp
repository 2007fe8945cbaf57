// The HTTP client against real sockets: requests and answers, charsets, forms, redirects and
// streamed bodies. Failures, cancellation, proxies and TLS are in http_client_transport_test.
#include "core/net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/error.h"
#include "core/net/charset.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using ::testing::ElementsAre;
using ::testing::Pair;

// Each test gets its own SimHttpServer with the /echo route, already started by SetUp; tests
// register their own routes after start() and reach them through url() or get().
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Echoes the request: method and content type in headers, the body as the body.
    server.route("*", "/echo", [](const SimRequest& r) {
      SimResponse res = SimResponse::text(r.body, 200, "application/octet-stream");
      res.headers.emplace_back("X-Method", r.method);
      // Reports "(none)" when the request carried no content-type header, so a test can tell an
      // absent header from an empty one.
      res.headers.emplace_back("X-Content-Type", r.headers.count("content-type")
                                                     ? r.header("content-type")
                                                     : "(none)");
      res.headers.emplace_back("X-Custom", r.header("x-custom"));
      return res;
    });
    server.start();
  }

  // Absolute URL on this test's server, e.g. "/echo" becomes baseUrl() followed by "/echo".
  std::string url(const std::string& path) const { return server.baseUrl() + path; }

  // A plain GET with every default: no time limits, redirects followed, no cancel token and no
  // handlers, so the body comes back buffered in the response.
  HttpResponse get(const std::string& path) {
    HttpRequest request;
    request.url = url(path);
    return HttpClient::send(request);
  }

  SimHttpServer server;
};

TEST_F(HttpClientTest, MethodsArriveAsSentWithBodyUnchanged) {
  struct Case {
    const char* method;
    std::optional<std::string> body;
  };
  // Covers a bodyless POST, a body on DELETE and HEAD, so the client may neither add nor drop a
  // body based on the method.
  const Case cases[] = {
      {"GET", std::nullopt},        {"POST", std::string("{\"a\":1}")},
      {"POST", std::nullopt},       {"PUT", std::string("put body")},
      {"PATCH", std::string("x")},  {"DELETE", std::nullopt},
      {"HEAD", std::nullopt},       {"DELETE", std::string("why")},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.url = url("/echo");
    request.body = c.body;
    request.headers = {{"X-Custom", "value 1"}};
    const HttpResponse response = HttpClient::send(request);
    SCOPED_TRACE(c.method);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("x-method"), c.method);
    EXPECT_EQ(response.header("x-custom"), "value 1");
    // No content type is made up for a body.
    EXPECT_EQ(response.header("x-content-type"), "(none)");
    // The echo handler always sets the request body as its answer, but an answer to HEAD has no
    // body, so HEAD expects "" and every other method expects its own body, or "" when it had
    // none.
    const std::string expectedBody = std::string(c.method) == "HEAD" ? "" : c.body.value_or("");
    EXPECT_EQ(response.body, expectedBody);
  }

  // A Content-Type the caller sets arrives unchanged, so the "(none)" above comes from the client
  // adding nothing.
  HttpRequest typed;
  typed.method = "POST";
  typed.url = url("/echo");
  typed.body = "{}";
  typed.headers = {{"Content-Type", "application/json"}};
  EXPECT_EQ(HttpClient::send(typed).header("x-content-type"), "application/json");
}

TEST_F(HttpClientTest, HeadersAreLowerCasedAndLastValueWins) {
  server.route("GET", "/headers", [](const SimRequest&) {
    SimResponse res = SimResponse::text("hi");
    res.headers.emplace_back("X-Dup", "first");
    res.headers.emplace_back("X-Dup", "second");
    res.headers.emplace_back("X-Binary", "caf\xC3\xA9");
    res.headers.emplace_back("X-Mixed-CASE", "Value Kept");
    return res;
  });
  // The raw headers keep both X-Dup values and the non-ASCII bytes of X-Binary, in arrival order,
  // with only the names lower-cased.
  const HttpResponse response = get("/headers");

  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : response.headers) {
    if (h.first.starts_with("x-")) ours.push_back(h);
  }
  EXPECT_THAT(ours, ElementsAre(Pair("x-dup", "first"), Pair("x-dup", "second"),
                                Pair("x-binary", "caf\xC3\xA9"), Pair("x-mixed-case", "Value Kept")));
  const auto map = response.headerMap();
  EXPECT_EQ(map.at("x-dup"), "second");
  EXPECT_EQ(map.at("x-mixed-case"), "Value Kept");
  // X-Binary is missing from the map because its value has bytes at 0x80 and above, which
  // isVisibleAscii rejects; x-dup keeps "second" because later visible values overwrite earlier
  // ones.
  EXPECT_EQ(map.count("x-binary"), 0u);
  // The content type SimResponse::text produces when none is passed.
  EXPECT_EQ(map.at("content-type"), "text/plain; charset=utf-8");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswers) {
  for (int status : {400, 404, 500, 503}) {
    // One route per status, registered inside the loop just before its request.
    server.route("GET", "/status/" + std::to_string(status), [status](const SimRequest&) {
      return SimResponse::text("{\"error\":\"nope\"}", status, "application/json");
    });
    const HttpResponse response = get("/status/" + std::to_string(status));
    EXPECT_EQ(response.status, status);
    // A 4xx or 5xx answer is returned, not thrown, and ok() is false because the status lies
    // outside 200 to 299.
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.text(), "{\"error\":\"nope\"}");
  }
}

TEST_F(HttpClientTest, TextIsDecodedByCharsetElseUtf8) {
  struct Case {
    const char* contentType;
    std::string bytes;
    std::string text;
  };
  // Covers a named charset, a quoted upper-case charset name, an invalid byte in GBK, Latin-1, no
  // charset (read as UTF-8), an unknown charset (falls back to UTF-8, a cut-off sequence becoming
  // one U+FFFD) and a UTF-8 byte-order mark that is dropped.
  const std::vector<Case> cases = {
      {"text/plain; charset=gbk", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/html; charset=\"GB2312\"", "\xC4\xE3\xBA\xC3", "你好"},
      {"text/plain; charset=gbk", "\xC4\xE3\xFF", "你\uFFFD"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "café"},
      {"application/json", "{\"a\":\"\xE4\xBD\xA0\"}", "{\"a\":\"你\"}"},
      {"text/plain", "a\xFF" "b", "a\uFFFD" "b"},
      {"text/plain; charset=x-no-such-charset", "ok\xE4\xBD", "ok\uFFFD"},
      {"text/plain; charset=utf-8", "\xEF\xBB\xBFhi", "hi"},
  };
  // The case index travels in the query string so one route serves the whole table; `cases` is
  // captured by reference and outlives every request made below.
  server.route("GET", "/text", [&cases](const SimRequest& r) {
    const Case& c = cases.at(std::stoul(r.query.at("case")));
    return SimResponse::text(c.bytes, 200, c.contentType);
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const HttpResponse response = get("/text?case=" + std::to_string(i));
    // body always holds the bytes as sent; only text() decodes them.
    EXPECT_EQ(response.body, cases[i].bytes) << i;
    EXPECT_EQ(response.text(), cases[i].text) << cases[i].contentType;
  }
}

// One part of a received form: the values of its Content-Disposition and Content-Type lines,
// without the header names, and its raw data.
struct FormPart {
  std::string disposition;
  std::string contentType;
  std::string data;
};

// Just enough of multipart/form-data to check what arrived.
std::vector<FormPart> parseForm(const std::string& body, const std::string& contentType) {
  // The boundary is everything after "boundary=" (9 characters), so this works only when the
  // boundary is unquoted and comes last; "multipart/form-data; boundary=XYZ" gives the delimiter
  // "--XYZ".
  const std::string delimiter = "--" + contentType.substr(contentType.find("boundary=") + 9);
  std::vector<FormPart> parts;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // "--" right after a delimiter marks the closing delimiter, which ends the parts.
    if (body.compare(pos, 2, "--") == 0) break;
    // Skips the CRLF that follows a delimiter line.
    pos += 2;
    const size_t headersEnd = body.find("\r\n\r\n", pos);
    const std::string head = body.substr(pos, headersEnd - pos);
    // Data ends at the CRLF before the next full delimiter, so data holding CRLF and a line such
    // as "--not-a-boundary" is not cut short.
    const size_t next = body.find("\r\n" + delimiter, headersEnd + 4);
    FormPart part;
    part.data = body.substr(headersEnd + 4, next - headersEnd - 4);
    for (size_t start = 0; start < head.size();) {
      size_t end = head.find("\r\n", start);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(start, end - start);
      // 21 and 14 are the lengths of "Content-Disposition: " and "Content-Type: ".
      if (line.starts_with("Content-Disposition: ")) part.disposition = line.substr(21);
      if (line.starts_with("Content-Type: ")) part.contentType = line.substr(14);
      start = end + 2;
    }
    parts.push_back(part);
    // next + 2 steps over the CRLF onto the next delimiter; npos ends the loop.
    pos = next == std::string::npos ? next : next + 2;
  }
  return parts;
}

TEST_F(HttpClientTest, MultipartPartsArriveInOrder) {
  std::mutex mutex;
  std::string contentType, body;
  // The handler runs on the server's thread, so what it saw is handed over under the mutex.
  server.route("POST", "/upload/image", [&](const SimRequest& r) {
    std::lock_guard lock(mutex);
    contentType = r.header("content-type");
    body = r.body;
    return SimResponse::json({{"name", "a.png"}});
  });

  // The file bytes hold a NUL, CRLF pairs, a boundary-like line and 0xFF, so the upload must carry
  // them byte for byte; sizeof minus 1 drops only the terminator and keeps the embedded NUL.
  static constexpr char kImage[] = "\x89PNG\r\n\x1a\n\0\r\n--not-a-boundary\xFF";
  const std::string image(kImage, sizeof kImage - 1);
  HttpRequest request;
  request.method = "POST";
  request.url = url("/upload/image");
  request.multipart = Multipart()
                          .addFile("image", image, "shot 1.png", "image/png")
                          .addText("overwrite", "true")
                          .addText("type", "input");
  const HttpResponse response = HttpClient::send(request);
  EXPECT_EQ(response.status, 200);

  std::lock_guard lock(mutex);
  EXPECT_TRUE(contentType.starts_with("multipart/form-data; boundary=")) << contentType;
  const auto parts = parseForm(body, contentType);
  ASSERT_EQ(parts.size(), 3u);
  // A file name with a space arrives inside quotes, and the file part's own content type is kept.
  EXPECT_EQ(parts[0].disposition, "form-data; name=\"image\"; filename=\"shot 1.png\"");
  EXPECT_EQ(parts[0].contentType, "image/png");
  EXPECT_EQ(parts[0].data, image);
  EXPECT_EQ(parts[1].disposition, "form-data; name=\"overwrite\"");
  EXPECT_EQ(parts[1].data, "true");
  EXPECT_EQ(parts[2].disposition, "form-data; name=\"type\"");
  EXPECT_EQ(parts[2].data, "input");

  // A malformed content type for a file part is refused when the part is added, before any request
  // exists.
  EXPECT_THROW(Multipart().addFile("f", "x", "f.bin", "not a type"), Error);
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndOnlyTheFinalHeadersKept) {
  // Builds a handler that answers with the given redirect status and Location, plus an X-Hop
  // header marking the hop.
  auto redirect = [](int status, std::string to) {
    return [status, to](const SimRequest&) {
      SimResponse res = SimResponse::text("moved", status);
      res.headers.emplace_back("Location", to);
      res.headers.emplace_back("X-Hop", "yes");
      return res;
    };
  };
  // /hop1 sends a relative Location and /hop2 an absolute URL, so both forms are followed; /loop
  // redirects to itself.
  server.route("GET", "/hop1", redirect(302, "/hop2"));
  server.route("*", "/hop2", redirect(307, url("/final")));
  server.route("*", "/final", [](const SimRequest& r) {
    SimResponse res = SimResponse::text("done by " + r.method + " " + r.body);
    res.headers.emplace_back("X-Final", "yes");
    return res;
  });
  server.route("GET", "/loop", redirect(302, "/loop"));

  // GET /hop1 goes 302 to /hop2, then 307 to /final; only the final answer's headers are kept, so
  // x-hop and location read as empty.
  const HttpResponse response = get("/hop1");
  EXPECT_EQ(response.status, 200);
  // The trailing space is the empty body of the GET that arrived at /final.
  EXPECT_EQ(response.text(), "done by GET ");
  EXPECT_EQ(response.header("x-final"), "yes");
  EXPECT_EQ(response.header("x-hop"), "");
  EXPECT_EQ(response.header("location"), "");

  // 307 repeats the method and the body.
  HttpRequest post;
  post.method = "POST";
  post.url = url("/hop2");
  post.body = "payload";
  EXPECT_EQ(HttpClient::send(post).text(), "done by POST payload");

  // With followRedirects off, the first 302 comes back as the answer, Location included.
  HttpRequest manual;
  manual.url = url("/hop1");
  manual.followRedirects = false;
  const HttpResponse first = HttpClient::send(manual);
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.header("location"), "/hop2");

  // /loop never ends, so the redirect limit is reached and send throws instead of returning an
  // answer.
  EXPECT_THROW(get("/loop"), Error);
}

TEST_F(HttpClientTest, StreamedChunksAssembleToTheBody) {
  // "ab你好cd", cut inside both Chinese characters.
  const std::vector<std::string> pieces = {"ab\xE4", "\xBD\xA0\xE5\xA5", "\xBD" "cd"};
  server.route("GET", "/stream", [&pieces](const SimRequest&) {
    SimResponse res = SimResponse::text("");
    // Each piece is sent as its own chunk after a 20 ms pause, so the client sees several separate
    // reads.
    for (const auto& p : pieces) res.chunks.push_back({std::chrono::milliseconds(20), p});
    return res;
  });

  std::string assembled;
  int heads = 0;
  HttpHandlers handlers;
  handlers.onHead = [&](int status, const HttpHeaders& headers) {
    ++heads;
    EXPECT_EQ(status, 200);
    // onHead runs before the first chunk, so nothing has been assembled yet.
    EXPECT_TRUE(assembled.empty());
    EXPECT_NE(std::find(headers.begin(), headers.end(),
                        std::pair<std::string, std::string>("content-type",
                                                            "text/plain; charset=utf-8")),
              headers.end());
  };
  handlers.onChunk = [&](std::string_view chunk) { assembled.append(chunk); };
  HttpRequest request;
  request.url = url("/stream");
  const HttpResponse response = HttpClient::send(request, {}, handlers);

  EXPECT_EQ(heads, 1);
  EXPECT_EQ(response.status, 200);
  // With onChunk set, the body went to the callback and the response body stays empty.
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(decodeText(assembled, response.contentType()), "ab你好cd");
}

TEST_F(HttpClientTest, ProgressCountsBodyBytes) {
  // 300000 bytes in a fixed-length answer, so `total` is the announced length and the last report
  // equals the whole size.
  const std::string body(300000, 'x');
  server.route("GET", "/fixed", [&body](const SimRequest&) { return SimResponse::text(body); });
  uint64_t lastDone = 0, lastTotal = 0;
  bool monotonic = true;
  HttpHandlers handlers;
  handlers.onProgress = [&](uint64_t done, uint64_t total) {
    // Progress must never go backwards across calls.
    monotonic = monotonic && done >= lastDone;
    lastDone = done;
    lastTotal = total;
  };
  HttpRequest request;
  request.url = url("/fixed");
  EXPECT_EQ(HttpClient::send(request, {}, handlers).body.size(), body.size());
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(lastDone, body.size());
  EXPECT_EQ(lastTotal, body.size());
}

TEST_F(HttpClientTest, ACallbackErrorEndsTheTransfer) {
  server.route("GET", "/slow", [](const SimRequest&) {
    SimResponse res = SimResponse::text("");
    // The second chunk would come only after 30 s, so the test finishes in time only if the throw
    // from the first chunk ends the transfer.
    res.chunks = {{std::chrono::milliseconds(0), "first"}, {std::chrono::seconds(30), "never"}};
    return res;
  });
  HttpHandlers handlers;
  handlers.onChunk = [](std::string_view) { throw Error("disk full"); };
  HttpRequest request;
  request.url = url("/slow");
  try {
    HttpClient::send(request, {}, handlers);
    FAIL() << "no error";
  } catch (const Error& e) {
    // send rethrows the callback's own error text, not a transfer error of its own.
    EXPECT_STREQ(e.what(), "disk full");
  }
}

TEST_F(HttpClientTest, TheStallLimitCutsOnlyATransferThatStopsMoving) {
  // Ten pieces 100 ms apart: a second in all, never 300 ms without a byte.
  server.route("GET", "/trickle", [](const SimRequest&) {
    SimResponse res = SimResponse::text("");
    // Ten 5-byte pieces, 50 bytes in all; no total timeout is set, so only the stall limit can
    // stop either transfer.
    for (int i = 0; i < 10; ++i) res.chunks.push_back({std::chrono::milliseconds(100), "piece"});
    return res;
  });
  server.route("GET", "/stops", [](const SimRequest&) {
    SimResponse res = SimResponse::text("");
    res.chunks = {{std::chrono::milliseconds(0), "first"}, {std::chrono::seconds(30), "never"}};
    return res;
  });
  HttpRequest request;
  request.stallLimit = std::chrono::milliseconds(300);
  request.url = url("/trickle");
  EXPECT_EQ(HttpClient::send(request).body.size(), 50u);

  request.url = url("/stops");
  try {
    HttpClient::send(request);
    FAIL() << "no error";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.failure(), TransferFailure::stalled);
    // The message carries the stall limit in milliseconds.
    EXPECT_STREQ(e.what(), "Request stalled: nothing moved for 300 ms");
  }
}

TEST_F(HttpClientTest, ConcurrentAndLargeTransfers) {
  std::vector<std::thread> threads;
  std::atomic<int> matched{0};
  // 16 threads times 4 sends gives 64 concurrent requests; each body is unique, so any mix-up
  // between transfers shows up as a mismatch.
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 4; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = url("/echo");
        request.body = "request " + std::to_string(t) + "/" + std::to_string(i);
        if (HttpClient::send(request).body == *request.body) ++matched;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(matched.load(), 64);

  // 50 MiB (52,428,800 bytes) with a byte pattern that depends on the position, so a dropped,
  // repeated or shifted range would not match.
  std::string big(50u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  HttpRequest request;
  request.method = "PUT";
  request.url = url("/echo");
  request.body = big;
  const HttpResponse response = HttpClient::send(request);
  EXPECT_EQ(response.body.size(), big.size());
  // Compares with EXPECT_TRUE so that a failure does not print both 50 MiB strings.
  EXPECT_TRUE(response.body == big);
}

}  // namespace
}  // namespace tavrin
