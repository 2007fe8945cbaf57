#pragma once
// Bridge methods of the asset library's picture jobs: assets.generateView,
// assets.generateAllViews, assets.generateSceneImage and assets.generateCreationImage each start
// one job and answer its task id at once. Cancelling goes through the task (assets.cancelTask).
namespace tavrin {

class RpcRegistry;
class ViewJobs;

void registerViewMethods(RpcRegistry& rpc, ViewJobs& jobs);

}  // namespace tavrin
