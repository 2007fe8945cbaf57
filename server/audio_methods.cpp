/*
 * Exposes the voiced-line jobs as loop-run bridge methods. `lineOf` turns a generateLine call's
 * params into an `AudioLineRequest`, checking every field before the job is started. The other
 * handlers pass one or two string params through to the jobs object, or call it with none, and
 * wrap its result in a small answer object.
 */
#include "server/audio_methods.h"

#include "core/pipeline/audio_jobs.h"
#include "core/pipeline/audio_line.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Absent, null and empty string all come back as nullopt. Any other non-string value throws from
// `requireString`.
std::optional<std::string> optionalAudioId(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  const std::string id = requireString(params, name);
  return id.empty() ? std::nullopt : std::optional(id);
}

AudioLineRequest lineOf(const json& p) {
  AudioLineRequest r;
  r.chapterId = requireString(p, "chapterId");
  r.shotId = requireString(p, "shotId");
  r.text = requireString(p, "text");
  r.characterId = optionalAudioId(p, "characterId");
  const json& emotion = requireObject(p, "emotion");
  const json& values = requireMember(emotion, "values");
  // Exactly eight numbers are required. Seven values, nine values, or one non-number such as "0.5"
  // all throw the same error.
  if (!values.is_array() || values.size() != 8) throw InvalidParams("Parameter emotion.values must hold 8 numbers");
  for (size_t i = 0; i < 8; ++i) {
    if (!values[i].is_number()) throw InvalidParams("Parameter emotion.values must hold 8 numbers");
    r.values[i] = values[i].get<double>();
  }
  r.preset = optionalAudioId(emotion, "preset");
  r.workflowId = optionalAudioId(p, "workflowId");
  r.configId = optionalAudioId(p, "configId");
  r.trackId = optionalAudioId(p, "trackId");
  return r;
}

}  // namespace

void registerAudioMethods(RpcRegistry& rpc, AudioJobs& jobs) {
  rpc.addLoop("audio.console", [&jobs](const json& p) {
    return jobs.console(requireString(p, "chapterId"), requireString(p, "shotId"));
  });
  rpc.addLoop("audio.options", [&jobs](const json&) { return jobs.options(); });
  // Needs no jobs object. An empty speakable line sets `speakable` to false.
  rpc.addLoop("audio.speakable", [](const json& p) {
    const std::string line = speakableLine(requireString(p, "text"));
    return json{{"line", line}, {"speakable", !line.empty()}};
  });
  rpc.addLoop("audio.generateLine", [&jobs](const json& p) { return json{{"taskId", jobs.generateLine(lineOf(p))}}; });
  // Answers how many lines the chapter batch counts, as `total`.
  rpc.addLoop("audio.generateChapter",
              [&jobs](const json& p) { return json{{"total", jobs.generateChapter(requireString(p, "chapterId"))}}; });
  rpc.addLoop("audio.cancelChapter", [&jobs](const json&) { return json{{"cancelled", jobs.cancelChapter()}}; });
}

}  // namespace tavrin
