#pragma once
// Bridge methods of "AI 智能重绘": regeneration.analyze and regeneration.refine answer when the
// model has answered (a dialog session stops its own calls with regeneration.cancel);
// regeneration.render answers its task id at once; regeneration.options says what the dialog
// offers for rendering.
#include <functional>

#include <nlohmann/json.hpp>

namespace tavrin {

class JobPool;
class Regeneration;
class RpcRegistry;

void registerRegenerationMethods(RpcRegistry& rpc, JobPool& pool, Regeneration& regeneration,
                                 std::function<nlohmann::json()> options);

}  // namespace tavrin
