#pragma once
// Which ComfyUI servers have work of ours in flight in this run: a job holds a lease on its
// server for as long as its prompt may still run there. Releasing a server's memory is refused
// while it has one, so a cleanup never pulls the models from under our own job. Only this
// process's leases count: a task left "processing" by a run that crashed holds none.
// Any thread.
#include <map>
#include <mutex>
#include <string>

namespace tavrin {

class ComfyUiActivity {
 public:
  // The one registry of the process.
  static ComfyUiActivity& shared();

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    void release();

   private:
    friend class ComfyUiActivity;
    Lease(ComfyUiActivity* owner, std::string server) : owner_(owner), server_(std::move(server)) {}
    ComfyUiActivity* owner_ = nullptr;
    std::string server_;
  };

  // `baseUrl` as configured ("http://Host:8188/" and "http://host:8188" are one server).
  [[nodiscard]] Lease begin(const std::string& baseUrl);
  bool busy(const std::string& baseUrl) const;

  static std::string serverKey(const std::string& baseUrl);

 private:
  void end(const std::string& server);
  mutable std::mutex mutex_;
  std::map<std::string, int> leases_;  // by server key
};

}  // namespace tavrin
