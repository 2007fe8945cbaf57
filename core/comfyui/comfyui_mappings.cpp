/*
 * Fills a copy of a ComfyUI graph with a run's values. applyWorkflowMappings walks the mappings in
 * order: pinValue turns each pin name into a key of `values`, trying fallbacks through firstGiven.
 * The value is then written into the node's inputs, or, when that node cannot take a filename or
 * base64 text itself, a loader node is added and linked in; a second pass logs what each mapped
 * input ended up holding. loadStandardQwenWorkflow instead writes into fixed node ids of the built
 * standard graph.
 */
#include "core/comfyui/comfyui_mappings.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/comfyui/builtin_workflows.h"

namespace tavrin {

namespace {

// A value counts when it is present and not null, false, 0 or "" (lists and objects always do).
bool given(const json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  // Any zero number does not count, so a seed of 0 falls through to the next candidate in
  // firstGiven.
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

// The pointer refers into `values` and stays valid only while that object is alive and unchanged.
const json* member(const json& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? nullptr : &*it;
}

// Returns nullptr when the key is absent, not an array, or too short; for example, one-entry
// characterFilenames gives nullptr for index 1.
const json* element(const json& values, const char* key, size_t index) {
  const json* list = member(values, key);
  if (!list || !list->is_array() || index >= list->size()) return nullptr;
  return &(*list)[index];
}

// The first value that counts; when none does, the last one as it is (which may be absent).
const json* firstGiven(std::initializer_list<const json*> candidates) {
  // With layout null and character "a.png" this returns character; with every candidate absent it
  // returns nullptr and the caller skips the mapping.
  const json* last = nullptr;
  for (const json* c : candidates) {
    if (given(c)) return c;
    last = c;
  }
  return last;
}

bool isOutputPin(const std::string& pin) {
  // These pins carry no value; they only mark which node's images are the result.
  return pin == "output_result" || pin == "output" || pin == "output_base64";
}

// Pins whose values are upload filenames; a string for one of them gets its own LoadImage node
// unless the target already loads images.
bool isFileNamePin(const std::string& pin) {
  static const std::set<std::string> pins = {"image",       "scene_image",       "character_image",
                                             "input_image", "image_2",           "character_image_1",
                                             "character_image_2"};
  return pins.count(pin) > 0;
}

// A pin this function does not know returns nullptr, so its mapping leaves the graph untouched.
const json* pinValue(const std::string& pin, bool dual, const json& v) {
  static const std::set<std::string> samplerPins = {"seed",  "steps",  "cfg",       "denoise",
                                                    "width", "height", "batch_size"};
  if (samplerPins.count(pin)) return member(v, pin.c_str());
  if (pin == "prompt") return member(v, "text");
  if (pin == "negative" || pin == "negative_prompt") return member(v, "negative_prompt");
  const json* character = member(v, "characterFilename");
  const json* reference = member(v, "referenceImageFilename");
  if (pin == "image" || pin == "input_image") {
    // In dual mode the scene has its own pin, so the layout composite is not offered here.
    if (dual) return firstGiven({character, reference});
    return firstGiven({member(v, "layoutFilename"), character, reference});
  }
  if (pin == "character_image") return firstGiven({character, reference});
  if (pin == "scene_image" || pin == "image_2") return member(v, "sceneFilename");
  if (pin == "character_image_1") return element(v, "characterFilenames", 0);
  if (pin == "character_image_2") return element(v, "characterFilenames", 1);
  if (pin == "character_image_3") return element(v, "characterFilenames", 2);
  if (pin == "input_image_base64") {
    if (dual) return member(v, "characterBase64");
    return firstGiven({member(v, "layoutBase64"), member(v, "characterBase64")});
  }
  if (pin == "character_image_base64") return member(v, "characterBase64");
  if (pin == "scene_image_base64") return member(v, "sceneBase64");
  if (pin == "character_image_1_base64") return element(v, "characterBase64s", 0);
  if (pin == "character_image_2_base64") return element(v, "characterBase64s", 1);
  if (pin == "character_image_3_base64") return element(v, "characterBase64s", 2);
  if (pin == "first_frame" || pin == "reference_image") return member(v, "referenceImageFilename");
  if (pin == "first_frame_base64" || pin == "reference_image_base64")
    return member(v, "referenceImageBase64");
  return nullptr;
}

// Ids like "433:3" are ignored; an empty graph gives 0.
long long largestNumericId(const json& graph) {
  long long largest = 0;
  for (const auto& [id, node] : graph.items()) {
    if (isNumericNodeId(id)) largest = std::max(largest, std::stoll(id));
  }
  return largest;
}

std::string classOf(const json& node) {
  auto it = node.find("class_type");
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Under 18 digits the value stays below the long long limit, so std::stoll cannot overflow.
bool isNumericNodeId(const std::string& id) {
  return !id.empty() && id.size() < 18 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A 250-character string shows as its first 50 characters, "...[Length: 250]...", then its last
// 20; ["12",0] shows as "[Link -> Node 12]".
std::string describeWrittenValue(const json* value) {
  if (!value) return "undefined (Not Set)";
  if (value->is_array() && value->size() == 2 && (*value)[0].is_string() && (*value)[1].is_number())
    return "[Link -> Node " + (*value)[0].get<std::string>() + "]";
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    if (text.size() > 100) {
      return text.substr(0, 50) + "...[Length: " + std::to_string(text.size()) + "]..." +
             text.substr(text.size() - 20);
    }
    return text;
  }
  return value->dump();
}

MappedGraph applyWorkflowMappings(const json& graph, const std::vector<WorkflowMapping>& mappings,
                                  const json& values, const ProviderLog& log) {
  auto say = [&](const std::string& line) {
    log::info(line);
    if (log) log(line);
  };
  // A graph that is not an object becomes an empty one, so every mapping is then skipped.
  MappedGraph out{graph.is_object() ? graph : json::object(), std::nullopt};
  json& g = out.workflow;
  // Dual mode holds for the whole call as soon as any mapping targets a separate scene pin.
  const bool dual = std::any_of(mappings.begin(), mappings.end(), [](const WorkflowMapping& m) {
    return m.pinId == "scene_image" || m.pinId == "image_2";
  });
  say(dual ? "[ComfyUIProvider] 检测到双图像节点模式 (Dual Node Mode)。将优先分配独立角色图和场景图。"
           : "[ComfyUIProvider] 未检测到场景映射，默认为单图像节点模式 (Single Node Mode)。将优先分配布局合成图 (Layout)。");
  // Taken once, before any loader is added, so loader ids depend only on the mapping index.
  const long long base = largestNumericId(g);

  for (size_t i = 0; i < mappings.size(); ++i) {
    const WorkflowMapping& m = mappings[i];
    // A mapping to a missing node is skipped here and shows as "undefined (Not Set)" in the log
    // pass.
    if (!g.contains(m.nodeId) || !g[m.nodeId].is_object()) continue;
    json& node = g[m.nodeId];
    // Guarantees an inputs object, so the writes below and the log pass can index it.
    if (!node.contains("inputs") || !node["inputs"].is_object()) node["inputs"] = json::object();
    if (isOutputPin(m.pinId)) {
      // When several output pins are mapped, the last one wins.
      out.outputNodeId = m.nodeId;
      continue;
    }
    const json* value = pinValue(m.pinId, dual, values);
    if (!value) continue;
    // A null value is still written into the input below, only with a warning.
    if (value->is_null()) {
      log::warn("[ComfyUIProvider] Warning: Value for " + m.pinId + " (Node " + m.nodeId +
                ") is null! This might cause workflow errors.");
    }
    const std::string cls = classOf(node);
    // The length test keeps a pin named exactly "_base64" from counting.
    const bool base64Pin = m.pinId.size() > 7 && m.pinId.ends_with("_base64");
    auto addLoader = [&](json loader) {
      // With largest id "75" and mapping index 3, the loader gets id "178"; being above every
      // numeric id, it cannot overwrite a node.
      const std::string id = std::to_string(base + 100 + static_cast<long long>(i));
      loader["_meta"] = {{"title", "Auto-Loader (" + m.pinId + ")"}};
      g[id] = std::move(loader);
      // A link is [node id, output slot]; slot 0 is the loader's image.
      g[m.nodeId]["inputs"][m.inputKey] = json::array({id, 0});
    };
    // Only text is wrapped; a node that itself decodes base64 takes the text directly.
    if (base64Pin && value->is_string() && cls != "easy loadImageBase64") {
      addLoader({{"class_type", "easy loadImageBase64"},
                 {"inputs", {{"base64_data", *value}, {"image_output", "Hide"}, {"save_prefix", "ComfyUI"}}}});
    } else if (isFileNamePin(m.pinId) && value->is_string() && !cls.starts_with("LoadImage") &&
               cls != "CheckpointLoaderSimple") {
      addLoader({{"class_type", "LoadImage"}, {"inputs", {{"image", *value}}}});
    } else {
      node["inputs"][m.inputKey] = *value;
    }
  }

  // Reads back the final inputs, so a replaced value logs as its link.
  for (const WorkflowMapping& m : mappings) {
    const json* written = nullptr;
    if (g.contains(m.nodeId) && g[m.nodeId].is_object()) {
      const json& inputs = g[m.nodeId]["inputs"];
      if (inputs.is_object() && inputs.contains(m.inputKey)) written = &inputs[m.inputKey];
    }
    say("[ComfyUIProvider] 映射 " + m.pinId + " -> 节点 " + m.nodeId + "." + m.inputKey + " = " +
        describeWrittenValue(written));
  }
  return out;
}

MappedGraph loadStandardQwenWorkflow(const json& values, const ProviderLog& log) {
  auto warn = [&](const std::string& line) {
    log::warn(line);
    if (log) log(line);
  };
  try {
    auto text = [&](const char* key) -> std::string {
      const json* v = member(values, key);
      return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    StandardQwenParams params;
    json g = buildStandardQwenGraph(params);
    // The scene slot takes sceneFilename, else layoutFilename; non-string values count as empty.
    const std::string scene = !text("sceneFilename").empty() ? text("sceneFilename") : text("layoutFilename");
    if (scene.empty()) {
      warn("[StandardQwen] Warning: Node 78 (Scene) not mapped! No sceneFilename or layoutFilename.");
    } else {
      g["78"]["inputs"]["image"] = scene;
    }
    if (text("characterFilename").empty()) {
      warn("[StandardQwen] Warning: Node 436 (Character) has no input! Character filename is missing.");
    } else {
      g["436"]["inputs"]["image"] = text("characterFilename");
    }
    // The prompt comes from "text", else "prompt", and is written even when both are empty.
    g["435"]["inputs"]["value"] = !text("text").empty() ? text("text") : text("prompt");
    if (given(member(values, "negative_prompt"))) g["433:110"]["inputs"]["prompt"] = values["negative_prompt"];
    // Only numbers are copied; a string seed leaves the graph's own value.
    for (const char* key : {"seed", "steps", "cfg", "denoise"}) {
      const json* v = member(values, key);
      // Zero steps would make an empty run; the graph's own count stays then.
      if (v && v->is_number() && !(std::string(key) == "steps" && v->get<double>() == 0))
        g["433:3"]["inputs"][key] = *v;
    }
    return {std::move(g), std::string(kStandardQwenOutputNode)};
  } catch (const std::exception& e) {
    throw Error(std::string("Failed to load standard workflow: ") + e.what());
  }
}

}  // namespace tavrin
