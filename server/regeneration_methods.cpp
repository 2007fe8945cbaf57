/*
 * Registers the regeneration.* methods. analyze and refine hand their model work to the job pool
 * through modelCall and answer once the work returns. Each runs under its own token, which a
 * SessionCalls table can cancel by connection and session id. regeneration.cancel looks up that
 * table and cancels every call listed for the caller's session. render and options run on the loop
 * and answer at once. The table is shared through a shared_ptr, so posted jobs keep it alive after
 * registration returns.
 */
#include "server/regeneration_methods.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/base/job_pool.h"
#include "core/pipeline/regeneration.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// The running analysis and refinement calls by connection and dialog session: a session's cancel
// reaches its own calls and no one else's.
class SessionCalls {
 public:
  using Key = std::pair<const RpcPeer*, std::string>;

  // A token that ends with the call's connection or with the session's cancel.
  struct Entry {
    // The jobs run under this source's token, which the linked reply token or a session cancel can
    // stop.
    CancelSource source;
    // Owns the callback registration made on the reply's token, for as long as the entry lives.
    std::unique_ptr<CancelToken::Callback> link;
  };

  std::shared_ptr<Entry> start(const RpcReply& reply, const std::string& sessionId) {
    auto entry = std::make_shared<Entry>();
    // The callback holds its own copy of the source, taken by value, rather than pointing into the
    // entry.
    entry->link = reply.token().onCancel([source = entry->source]() mutable { source.cancel(); });
    // A call without a session id still gets a linked token but is never listed, so
    // regeneration.cancel cannot reach it.
    if (sessionId.empty()) return entry;
    std::lock_guard lock(mutex_);
    // Calls of one session on one connection share a key, and each new call is appended to that
    // key's list.
    calls_[keyOf(reply, sessionId)].push_back(entry);
    return entry;
  }
  void finish(const RpcReply& reply, const std::string& sessionId, const std::shared_ptr<Entry>& entry) {
    if (sessionId.empty()) return;
    std::lock_guard lock(mutex_);
    auto it = calls_.find(keyOf(reply, sessionId));
    if (it == calls_.end()) return;
    // Removes only this call's entry and drops the key with its last call, so the map does not
    // keep ended sessions.
    std::erase(it->second, entry);
    if (it->second.empty()) calls_.erase(it);
  }
  void cancel(const RpcReply& reply, const std::string& sessionId) {
    std::vector<std::shared_ptr<Entry>> running;
    {
      std::lock_guard lock(mutex_);
      auto it = calls_.find(keyOf(reply, sessionId));
      // An unknown session, or one whose calls have all finished, is a quiet no-op.
      if (it == calls_.end()) return;
      // The list is copied so the tokens are cancelled after the lock is released, and no token
      // fires while mutex_ is held.
      running = it->second;
    }
    for (auto& entry : running) entry->source.cancel();
  }

 private:
  // The key is the peer's raw pointer plus the id, so one session id used on two connections stays
  // apart.
  static Key keyOf(const RpcReply& reply, const std::string& sessionId) { return {reply.peer().get(), sessionId}; }

  std::mutex mutex_;
  std::map<Key, std::vector<std::shared_ptr<Entry>>> calls_;
};

// A missing, null or empty id all mean no choice. A value that is not a string is refused by
// requireString.
std::optional<std::string> optionalChoiceId(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  const std::string id = requireString(params, name);
  return id.empty() ? std::nullopt : std::optional(id);
}

RegenerationRender regenerationRenderOf(const json& p) {
  RegenerationRender r;
  r.imageUrl = optionalString(p, "imageUrl");
  r.prompt = requireString(p, "prompt");
  r.kind = requireString(p, "kind");
  // kind must be one of three values; "shot", for example, is refused.
  if (r.kind != "frame" && r.kind != "character" && r.kind != "scene")
    throw InvalidParams("Parameter kind must be \"frame\", \"character\" or \"scene\"");
  // useSource defaults to true when absent.
  r.useSource = optionalBool(p, "useSource", true);
  // denoise is set only when present, and it must be a JSON number.
  if (p.contains("denoise")) {
    const json& d = requireMember(p, "denoise");
    if (!d.is_number()) throw InvalidParams("Parameter denoise must be a number");
    r.denoise = d.get<double>();
  }
  r.configId = optionalChoiceId(p, "configId");
  r.workflowId = optionalChoiceId(p, "workflowId");
  r.assetId = optionalString(p, "assetId");
  r.assetName = optionalString(p, "assetName");
  return r;
}

}  // namespace

void registerRegenerationMethods(RpcRegistry& rpc, JobPool& pool, Regeneration& regeneration,
                                 std::function<json()> options) {
  auto sessions = std::make_shared<SessionCalls>();
  // Runs one model call on the pool under the session's token.
  auto modelCall = [&pool, sessions](const json& p, RpcReply reply, std::function<json(const CancelToken&)> work) {
    const std::string sessionId = optionalString(p, "sessionId");
    auto entry = sessions->start(reply, sessionId);
    pool.post([sessions, reply, sessionId, entry, work = std::move(work)] {
      try {
        // The work gets the entry's token, not the reply's, so both the connection's end and a
        // session cancel can stop it.
        reply.result(work(entry->source.token()));
      } catch (const std::exception& e) {
        // Any std::exception from the model call, a cancellation among them, becomes the reply's
        // failure.
        reply.fail(e);
      }
      // finish runs after either answer, so the call stays cancellable until its reply has been
      // sent.
      sessions->finish(reply, sessionId, entry);
    });
  };
  rpc.add("regeneration.analyze", [&regeneration, modelCall](const json& p, RpcReply reply) {
    // imageUrl is read before posting, so a missing one is refused at once rather than from inside
    // the job.
    const std::string imageUrl = requireString(p, "imageUrl");
    modelCall(p, reply, [&regeneration, imageUrl](const CancelToken& cancel) {
      const RegenerationAnalysis analysis = regeneration.analyze(imageUrl, cancel);
      json answer = {{"description", analysis.description}};
      if (analysis.uploadedUrl) answer["uploadedUrl"] = *analysis.uploadedUrl;
      return answer;
    });
  });
  rpc.add("regeneration.refine", [&regeneration, modelCall](const json& p, RpcReply reply) {
    // Only request is required here; description and imageUrl are read as optional strings.
    const std::string description = optionalString(p, "description");
    const std::string request = requireString(p, "request");
    const std::string imageUrl = optionalString(p, "imageUrl");
    modelCall(p, reply, [&regeneration, description, request, imageUrl](const CancelToken& cancel) {
      return json{{"prompt", regeneration.refine(description, request, imageUrl, cancel)}};
    });
  });
  rpc.add("regeneration.cancel", [sessions](const json& p, RpcReply reply) {
    sessions->cancel(reply, requireString(p, "sessionId"));
    // The cancel answers null at once; each cancelled call then answers with its own error.
    reply.result(nullptr);
  });
  rpc.addLoop("regeneration.render", [&regeneration](const json& p) {
    return json{{"taskId", regeneration.render(regenerationRenderOf(p))}};
  });
  // The options callback is moved into the handler and called again on each request.
  rpc.addLoop("regeneration.options", [options = std::move(options)](const json&) { return options(); });
}

}  // namespace tavrin
