#pragma once
// Bridge methods of the timeline store: timeline.<action> with the store's own action names,
// and timeline.exportDraft, which writes the draft on the job pool.
namespace tavrin {

class JobPool;
class ResourceStore;
class RpcRegistry;
class SettingsStore;
class TimelineStore;

// `resources` is where timeline.addResource finds the resource it places.
void registerTimelineMethods(RpcRegistry& rpc, TimelineStore& timeline, const SettingsStore& settings,
                             const ResourceStore& resources, JobPool& pool);

}  // namespace tavrin
