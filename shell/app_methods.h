#pragma once
// Bridge methods of the application itself: window actions, the close flow, logging from the
// UI, the crash screen's log files and restart, and flushing every store.
#include <functional>

namespace tavrin {

class RpcRegistry;
class WindowHost;
class CloseController;
class Persistence;
class EventBus;
class StoreRegistry;
struct AppPaths;

struct AppMethodDeps {
  RpcRegistry& rpc;
  WindowHost& window;
  CloseController& close;
  Persistence& persistence;
  EventBus& events;
  StoreRegistry& stores;
  const AppPaths& paths;
  std::function<void()> relaunch;  // throws Error when refused
};

void registerAppMethods(const AppMethodDeps& deps);

}  // namespace tavrin
