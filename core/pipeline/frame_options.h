#pragma once
// What the frame tabs of the shot editor offer: the image endpoints (ComfyUI only), the image
// workflows (the built-in standard one first, then installed plugin and custom workflows made
// for first frames, image-to-image or images), and whether an API workflow takes each frame
// over.
#include <nlohmann/json.hpp>

namespace tavrin {

class ApiMappingStore;
class ApiWorkflowStore;
class PluginStore;
class SettingsStore;

// {endpoints: [{id, name}], defaultConfigId: text | null, workflows: [{id, name, mode,
// description}], defaultWorkflowId, takenOver: {start: {workflowPath: text | null} | null,
// end: ... }}. workflowPath is null when the mapped workflow no longer exists.
nlohmann::json frameOptions(const SettingsStore& settings, const PluginStore& plugins,
                            const ApiMappingStore& mappings, const ApiWorkflowStore& workflows);

}  // namespace tavrin
