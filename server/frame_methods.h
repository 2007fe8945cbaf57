#pragma once
// Bridge methods of a shot's frames: frames.generate starts a frame job and answers its task id
// at once; frames.setImage, frames.restoreHistory and frames.clearHistory change a frame;
// frames.options says what the frame tabs offer. Cancelling goes through the task alone.
#include <functional>

#include <nlohmann/json.hpp>

namespace tavrin {

class FrameJobs;
class FrameOperations;
class RpcRegistry;
class Scheduler;

void registerFrameMethods(RpcRegistry& rpc, Scheduler& loop, FrameJobs& jobs, FrameOperations& operations,
                          std::function<nlohmann::json()> options);

}  // namespace tavrin
