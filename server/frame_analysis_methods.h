#pragma once
// Bridge method of "反推提示词": video.analyzeFrames starts the analysis of a shot's frames and
// answers its task id at once. Cancelling goes through the task alone.
namespace tavrin {

class FrameAnalysis;
class RpcRegistry;

void registerFrameAnalysisMethods(RpcRegistry& rpc, FrameAnalysis& analysis);

}  // namespace tavrin
