/*
 * Converts workflow records and their pin mappings to and from JSON, and turns a graph stored as
 * text into a parsed graph. Reading throws a type error unless it gets an object, fills the known
 * fields, and gathers every other member into extra. Writing starts from extra and then sets the
 * known keys over it, so unknown keys survive a round trip while known keys always take the typed
 * values. Empty optionals are left out rather than written as null.
 */
#include "core/comfyui/mapped_workflow.h"

#include <cmath>

#include "core/base/error.h"
#include "core/base/json_fields.h"

namespace tavrin {

namespace {


template <class T>
void writeOptional(json& j, const char* key, const std::optional<T>& v) {
  // An empty optional writes no key, so a field that was absent when read stays absent when
  // written.
  if (v) j[key] = *v;
}

}  // namespace

void to_json(json& j, const WorkflowMapping& m) {
  j = {{"nodeId", m.nodeId}, {"inputKey", m.inputKey}, {"pinId", m.pinId}};
}

void from_json(const json& j, WorkflowMapping& m) {
  if (!j.is_object()) throw json::type_error::create(302, "mapping is not an object", &j);
  readField(j, "nodeId", m.nodeId);
  readField(j, "inputKey", m.inputKey);
  readField(j, "pinId", m.pinId);
}

void to_json(json& j, const MappedWorkflow& w) {
  // A non-object extra is dropped, since known keys could not be set on it.
  j = w.extra.is_object() ? w.extra : json::object();
  j["id"] = w.id;
  j["name"] = w.name;
  j["workflow"] = w.workflow;
  writeOptional(j, "mode", w.mode);
  writeOptional(j, "mappings", w.mappings);
  if (w.fps) {
    // Whole frame rates stay integers, as they were given.
    const double fps = *w.fps;
    // For example 25.0 is written as 25 and 23.976 stays a double. NaN fails the equality and
    // infinity fails the bound, so both stay doubles; the bound keeps the cast within int64 range.
    if (fps == std::trunc(fps) && std::fabs(fps) < 1e15)
      j["fps"] = static_cast<int64_t>(fps);
    else
      j["fps"] = fps;
  }
  writeOptional(j, "formula", w.formula);
  writeOptional(j, "description", w.description);
  writeOptional(j, "author", w.author);
  writeOptional(j, "cover", w.cover);
  writeOptional(j, "version", w.version);
}

void from_json(const json& j, MappedWorkflow& w) {
  if (!j.is_object()) throw json::type_error::create(302, "workflow record is not an object", &j);
  readField(j, "id", w.id);
  readField(j, "name", w.name);
  readField(j, "workflow", w.workflow);
  readOptionalField(j, "mode", w.mode);
  readOptionalField(j, "mappings", w.mappings);
  readOptionalField(j, "fps", w.fps);
  readOptionalField(j, "formula", w.formula);
  readOptionalField(j, "description", w.description);
  readOptionalField(j, "author", w.author);
  readOptionalField(j, "cover", w.cover);
  readOptionalField(j, "version", w.version);
  // A key read above but left out of this list would also land in extra and be written back from
  // there even after its field is emptied.
  w.extra = unknownMembers(j, {"id", "name", "workflow", "mode", "mappings", "fps", "formula",
                               "description", "author", "cover", "version"});
}

json parseWorkflowText(const json& workflow) {
  // For example an object graph passes through unchanged, while the text "{}" becomes an empty
  // object.
  if (!workflow.is_string()) return workflow;
  try {
    return json::parse(workflow.get<std::string>());
  } catch (const json::parse_error& e) {
    throw Error(std::string("Invalid workflow JSON: ") + e.what());
  }
}

}  // namespace tavrin
