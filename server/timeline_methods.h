#pragma once
// Bridge methods of the timeline store: timeline.<action> with the store's own action names,
// and timeline.exportDraft, which writes the draft on the job pool.
namespace tavrin {

class JobPool;
class RpcRegistry;
class SettingsStore;
class TimelineStore;

void registerTimelineMethods(RpcRegistry& rpc, TimelineStore& timeline, const SettingsStore& settings,
                             JobPool& pool);

}  // namespace tavrin
