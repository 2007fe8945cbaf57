#pragma once
// Events the core raises for the UI: named app events ("app-saving-start" with {message},
// "app-saving-end", ...) and notices. The bridge forwards them as notifications.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tavrin {

struct AppEvent {
  std::string name;
  nlohmann::json detail;
};

struct Notice {
  std::string title;
  std::string text;
  std::string variant = "default";  // "default" or "destructive"
};

class EventBus {
 public:
  using ListenerId = uint64_t;
  void emit(const std::string& name, nlohmann::json detail = nlohmann::json::object());
  void notice(const std::string& title, const std::string& text = "",
              const std::string& variant = "default");

  ListenerId onEvent(std::function<void(const AppEvent&)> fn);
  ListenerId onNotice(std::function<void(const Notice&)> fn);
  void remove(ListenerId id);

 private:
  std::mutex mutex_;
  std::map<ListenerId, std::function<void(const AppEvent&)>> events_;
  std::map<ListenerId, std::function<void(const Notice&)>> notices_;
  ListenerId next_ = 1;
};

}  // namespace tavrin
