/*
 * Watches the resource monitor of each ComfyUI server configured, over one websocket per config,
 * and feeds the readings into a GpuMonitorStore. follow reconciles the running watches with the
 * current configs, reopening any watch whose address or key changed. Each Watch connects, reads
 * until the socket is lost, then retries after a fixed delay. clean sends a memory-release graph
 * from the job pool and posts the outcome back to the executor. The shared alive_ flag keeps those
 * late callbacks away from a monitor that has been destroyed.
 */
#include "core/monitor/gpu_monitor.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_activity.h"
#include "core/comfyui/comfyui_client.h"
#include "core/net/async_websocket.h"
#include "core/net/http_client.h"

namespace tavrin {

namespace net = boost::asio;

namespace {

constexpr size_t kRefusalShown = 500;  // characters of a refusal's body put in the notice

// Sends the memory-release graph; "" when the server took it, else what the user is told.
std::string sendReleaseGraph(const std::string& baseUrl, const std::string& authorization,
                             std::chrono::milliseconds timeout, const CancelToken& cancel) {
  // A POST of the release graph to /prompt under a fresh client id; any 2xx status counts as
  // taken.
  HttpRequest request;
  request.method = "POST";
  request.url = ComfyUiClient(baseUrl).url("/prompt");
  request.headers = {{"Content-Type", "application/json"}};
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  request.body = json{{"client_id", newUuid()}, {"prompt", buildMemoryReleaseGraph()}}.dump();
  request.timeout = timeout;
  try {
    const HttpResponse answer = HttpClient::send(request, cancel);
    if (answer.status >= 200 && answer.status < 300) return {};
    std::string body = answer.body;
    // Only the first kRefusalShown characters of a refusal's body go into the notice, followed by
    // an ellipsis.
    if (body.size() > kRefusalShown) body = body.substr(0, kRefusalShown) + "…";
    return fmt::format("Failed to send cleanup command: {} {}", answer.status, body);
  } catch (const TransferError& e) {
    // Failures to reach the server at all share one fixed connection notice. Other transfer errors
    // show their own text, falling back to that notice when the text is empty.
    switch (e.failure()) {
      case TransferFailure::badAddress:
      case TransferFailure::hostNotFound:
      case TransferFailure::refused:
      case TransferFailure::timedOut:
        return "无法连接到 ComfyUI 服务";
      default:
        return *e.what() ? e.what() : "无法连接到 ComfyUI 服务";
    }
  } catch (const std::exception& e) {
    // Other exceptions are turned into text too, so the caller always gets the result as a string.
    return *e.what() ? e.what() : "无法连接到 ComfyUI 服务";
  }
}

}  // namespace

// One endpoint's socket and retry timer. Lives as long as an operation of it is pending; once
// closed, late callbacks change nothing.
struct GpuMonitor::Watch : std::enable_shared_from_this<Watch> {
  Watch(net::any_io_executor ex, GpuMonitorStore& s, std::string id, Endpoint e, const GpuMonitorTiming& t)
      : executor(ex), store(&s), configId(std::move(id)), endpoint(std::move(e)), timing(t), retry(ex) {}

  net::any_io_executor executor;
  GpuMonitorStore* store;  // null once closed
  std::string configId;
  Endpoint endpoint;
  GpuMonitorTiming timing;
  net::steady_timer retry;
  std::shared_ptr<AsyncWebSocket> socket;
  bool failing = false;  // the last attempt failed: the next failures are not logged again

  // A blank address ends loading and schedules no retry. Otherwise a new socket connects with the
  // configured timeout; capturing self keeps the Watch alive while the connect is pending.
  void open() {
    if (!store) return;
    const std::string url = monitorSocketUrl(endpoint.baseUrl);
    if (url.empty()) {  // nothing to watch
      store->setLoading(configId, false);
      return;
    }
    socket = AsyncWebSocket::create(executor);
    AsyncWebSocket::Headers headers;
    if (!endpoint.authorization.empty()) headers.emplace_back("Authorization", endpoint.authorization);
    auto self = shared_from_this();
    socket->connect(
        url, timing.connectTimeout, [self](std::string error) { self->opened(error); }, std::move(headers));
  }

  // On failure only the first error of a run is logged; the Watch is marked disconnected and not
  // loading, and a retry is scheduled. On success every message is read until the connection is
  // lost.
  void opened(const std::string& error) {
    if (!store) return;
    if (!error.empty()) {
      if (!failing) log::warn("[GpuMonitor] Connection Error: " + error);
      failing = true;
      store->setConnected(configId, false);
      store->setLoading(configId, false);
      return retryLater();
    }
    failing = false;
    store->setConnected(configId, true);
    store->setLoading(configId, false);
    auto self = shared_from_this();
    socket->readAll([self](std::string text) { self->message(text); },
                    [self](std::string why) { self->lost(why); });
  }

  void message(const std::string& text) {
    if (!store) return;
    try {
      // Messages from other parts of the socket give nullopt and are ignored; malformed text is
      // logged, and the connection stays open.
      if (auto devices = readMonitorMessage(text)) store->setDevices(configId, *devices);
    } catch (const std::exception& e) {
      log::warn(std::string("[GpuMonitor] WebSocket Message Parse Error: ") + e.what());
    }
  }

  void lost(const std::string& why) {
    if (!store) return;
    if (!why.empty()) log::info("[GpuMonitor] " + why);
    store->setConnected(configId, false);
    // The devices are cleared so a lost server does not keep showing its last readings.
    store->setDevices(configId, {});
    retryLater();
  }

  void retryLater() {
    // The old socket is dropped before waiting, so each retry starts from a new one.
    socket.reset();
    retry.expires_after(timing.retryEvery);
    retry.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      // close cancels the timer, and the error code then skips reopening; open also returns once
      // store is null.
      if (!ec) self->open();
    });
  }

  void close() {
    // Clearing store first makes every callback still queued return at its check.
    store = nullptr;
    retry.cancel();
    if (socket) socket->close();
    socket.reset();
  }
};

GpuMonitor::GpuMonitor(net::any_io_executor executor, JobPool& pool, EventBus& events, GpuMonitorTiming timing)
    : executor_(std::move(executor)), pool_(pool), events_(events), timing_(timing) {}

GpuMonitor::~GpuMonitor() {
  *alive_ = false;
  stop();
}

void GpuMonitor::stop() {
  stopped_ = true;
  // Cancelling requests_ fires the token handed to any release request in flight.
  requests_.cancel();
  for (auto& [id, watch] : watches_) watch->close();
  watches_.clear();
}

void GpuMonitor::follow(const std::vector<ApiConfig>& configs) {
  if (stopped_) return;
  std::vector<GpuMonitorStore::Gauge> gauges;
  std::map<std::string, Endpoint> endpoints;
  for (const ApiConfig& c : configs) {
    // Only comfyui configs are watched, and for a repeated id the first one wins.
    if (c.provider != "comfyui" || endpoints.contains(c.id)) continue;
    gauges.push_back({c.id, c.name});
    endpoints[c.id] = {std::string(c.baseUrl), authorizationValue(c)};
  }
  // Gone, or watching an address (or with a key) that is no longer the endpoint's.
  for (auto it = watches_.begin(); it != watches_.end();) {
    auto now = endpoints.find(it->first);
    // endpoints_ still holds the previous set here, so at() finds every id that has a watch.
    if (now != endpoints.end() && now->second == endpoints_.at(it->first)) {
      ++it;
      continue;
    }
    it->second->close();
    // Only an id still listed has its readings reset; ids that are no longer listed are left out
    // of the gauges passed to setGauges.
    if (now != endpoints.end()) store_.reset(it->first);
    it = watches_.erase(it);
  }
  store_.setGauges(gauges);
  // endpoints_ is replaced before new watches open, and ids that kept their watch are skipped, so
  // unchanged connections carry on.
  endpoints_ = std::move(endpoints);
  for (const auto& [id, endpoint] : endpoints_) {
    if (watches_.contains(id)) continue;
    auto watch = std::make_shared<Watch>(executor_, store_, id, endpoint, timing_);
    watches_[id] = watch;
    watch->open();
  }
}

void GpuMonitor::clean(const std::string& configId, std::function<void(bool)> done) {
  auto it = endpoints_.find(configId);
  if (it == endpoints_.end()) throw Error("未找到该 ComfyUI 服务配置");
  const Endpoint endpoint = it->second;
  // An unknown id throws. A stopped monitor, a blank address or a cleanup already under way
  // answers done(false) without a notice.
  if (stopped_ || asciiTrim(endpoint.baseUrl).empty() || store_.cleaning(configId)) return done(false);
  if (ComfyUiActivity::shared().busy(endpoint.baseUrl)) {
    events_.notice("无法清理", "当前有任务正在运行中，请等待任务完成后再试。", "destructive");
    return done(false);
  }
  // The cleaning flag is set before the work is posted, so a second request sees it and returns at
  // the check above.
  store_.setCleaning(configId, true);
  pool_.post([this, alive = alive_, ex = executor_, timeout = timing_.cleanRequestTimeout, cancel = requests_.token(),
               configId, endpoint, done = std::move(done)] {
    // The blocking request runs on the pool with the cancel token from requests_. Its result is
    // posted back to the executor, where done is called even after the monitor has been destroyed.
    const std::string failure = sendReleaseGraph(endpoint.baseUrl, endpoint.authorization, timeout, cancel);
    net::post(ex, [this, alive, configId, failure, done] {
      if (*alive) finishClean(configId, failure.empty(), failure);
      done(failure.empty());
    });
  });
}

// A notice is shown either way. The cleaning flag stays set for cleanHold afterwards; the timer
// stays alive while its handler captures hold.
void GpuMonitor::finishClean(const std::string& configId, bool sent, const std::string& failure) {
  if (sent) {
    events_.notice("清理指令已发送", "正在清理显存...");
  } else {
    log::error("[GpuMonitor] Clean failed: " + failure);
    events_.notice("清理失败", failure, "destructive");
  }
  auto hold = std::make_shared<net::steady_timer>(executor_, timing_.cleanHold);
  // The error code is ignored, so a cancelled wait still clears the flag, provided the monitor is
  // alive.
  hold->async_wait([this, alive = alive_, hold, configId](boost::system::error_code) {
    if (*alive) store_.setCleaning(configId, false);
  });
}

}  // namespace tavrin
