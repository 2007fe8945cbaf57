#pragma once
// Bridge methods of the GPU gauges: gpu.clean {configId} releases a ComfyUI server's graphics
// memory and answers {ok} once the server took the request (or nothing was sent). The gauges
// themselves are the "gpu-monitor" store.
namespace tavrin {

class GpuMonitor;
class RpcRegistry;

void registerGpuMethods(RpcRegistry& rpc, GpuMonitor& monitor);

}  // namespace tavrin
