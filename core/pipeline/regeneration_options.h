#pragma once
// What the "AI 智能重绘" dialog offers for rendering: the ComfyUI endpoints with the default
// image endpoint, and the user's custom workflows (the built-in graphs are the "default" entry).
#include <nlohmann/json.hpp>

namespace tavrin {

class PluginStore;
class SettingsStore;

// {endpoints: [{id, name}], defaultConfigId: text | null, workflows: [{id, name}]}.
nlohmann::json regenerationOptions(const SettingsStore& settings, const PluginStore& plugins);

}  // namespace tavrin
