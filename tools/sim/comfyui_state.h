#pragma once
// Inside the ComfyUI simulator: the state its HTTP routes (comfyui_service.cpp) and its job
// runner (comfyui_jobs.cpp) share.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/media/picture.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

struct ComfyJob {
  std::string id;
  int number = 0;
  nlohmann::json graph;
  std::string clientId;    // empty: sent without one, so its run is told to no socket
  nlohmann::json extra;    // extra_data as the queue and history show it (client_id included)
  std::vector<std::string> outputNodes;  // the valid output nodes, in id order
};

struct ComfyUiSim::Impl {
  Impl(ComfyUiSimOptions o, uint16_t port, std::filesystem::path dir);
  ~Impl();

  std::filesystem::path dir;
  bool ownDir = false;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  ComfyUiSimOptions options;
  std::deque<ComfyJob> queue;
  std::optional<ComfyJob> running;
  bool interrupted = false;
  bool abandoned = false;  // the running job ends without a word: the server restarted
  bool stopping = false;
  bool started = false;
  int nextNumber = 0;
  nlohmann::json history = nlohmann::json::object();
  std::vector<std::string> historyOrder;  // ids in the order their entries were written
  std::map<std::string, std::shared_ptr<SimWebSocket>> sockets;  // by client id
  std::map<std::string, int> fileCounters;  // "type/subfolder/prefix" → last number used
  struct CachedNode {
    std::string definition;  // the node's JSON when it last ran (with its file's bytes for loaders)
    nlohmann::json output;   // its `output`, for output nodes
    Picture picture;         // what a loading node loaded
  };
  std::map<std::string, CachedNode> nodeCache;  // by node id
  // The share of graphics memory in use, as the resource monitor reports it: models stay loaded
  // after a run until a memory-release node runs (or the server restarts).
  double vramUsedShare = 0.1;

  std::thread worker;
  std::thread monitor;
  SimHttpServer server;  // last: stopped before the state its handlers use goes away

  void addRoutes();
  bool authorized(const SimRequest& r) const;  // takes the mutex
  // The node catalogue as this server has it: its models, its input files, without the classes
  // answered as missing. With the mutex held.
  nlohmann::json catalogueLocked() const;
  // The answer a misbehaving route gives instead of its own; takes the mutex.
  std::optional<SimResponse> routeFailure(const std::string& path) const;
  void addSocketRoute();

  // Forgets the queue, the running job, the history and the cache, and drops every socket, as a
  // restarted server has none of them. With the mutex held.
  void restartLocked();
  // Options changed (and `restart: true` acted on), as ComfyUiSim::setOptions; with the mutex held.
  void setOptionsLocked(nlohmann::json changes);

  // Jobs (comfyui_jobs.cpp).
  void workLoop();
  void monitorLoop();
  nlohmann::json monitorData(bool busy, unsigned noise) const;  // with the mutex held
  void runJob(const ComfyJob& job);
  int queueRemaining() const;  // with the mutex held

  // Messages. These take the mutex themselves. A prompt's messages go only to the socket of its
  // client id; a prompt sent without one tells nobody, except that it was interrupted.
  void sendTo(const std::string& clientId, const std::string& type, const nlohmann::json& data);
  void sendInterrupted(const std::string& clientId, const nlohmann::json& data);
  void sendBinaryTo(const std::string& clientId, const std::string& bytes);
  void broadcast(const std::string& type, const nlohmann::json& data);
  void broadcastStatus();
  // With the mutex held.
  void broadcastLocked(const std::string& type, const nlohmann::json& data);
  nlohmann::json statusData() const;
};

// Milliseconds since the epoch, as in the server's `timestamp` fields.
int64_t comfyTimestamp();

}  // namespace tavrin::sim
