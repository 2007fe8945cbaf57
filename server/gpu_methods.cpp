/*
 * Registers gpu.clean: it passes the required configId to the monitor and answers {ok} with the
 * callback's flag, or fails with the thrown error.
 */
#include "server/gpu_methods.h"

#include "core/monitor/gpu_monitor.h"
#include "server/rpc.h"

namespace tavrin {

void registerGpuMethods(RpcRegistry& rpc, GpuMonitor& monitor) {
  rpc.add("gpu.clean", [&monitor](const json& params, RpcReply reply) {
    try {
      monitor.clean(requireString(params, "configId"), [reply](bool sent) { reply.result({{"ok", sent}}); });
    } catch (const std::exception& e) {
      reply.fail(e);
    }
  });
}

}  // namespace tavrin
