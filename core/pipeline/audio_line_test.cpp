// The rules of a spoken line: what is spoken, the presets and how stored weights are shown,
// clamping, the default speaker, and the names a server's emotion node gives the weights.
#include <gtest/gtest.h>

#include "core/pipeline/audio_generation.h"
#include "core/pipeline/audio_line.h"

namespace tavrin {
namespace {

// Trimming removes newlines around the spoken text, while newlines inside it are kept.
TEST(AudioLine, SpeakableLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"张三：你好啊", "你好啊"},
      {"张三: 你好啊 ", "你好啊"},
      {"  你好啊  ", "你好啊"},
      {"旁白：他说：走吧", "他说：走吧"},   // only the first colon
      {"A: one\ntwo", "one\ntwo"},         // the text may span lines
      {"张三：", ""},                       // nothing left to speak
      {"张三：  \n ", ""},
      {"", ""},
      {"李四:走：吧", "走：吧"},            // the ASCII colon comes first
  };
  // The dialogue is printed with any failing case.
  for (const auto& [dialogue, spoken] : cases) EXPECT_EQ(speakableLine(dialogue), spoken) << dialogue;
  EXPECT_EQ(speakerName("张三：你好"), "张三");
  EXPECT_EQ(speakerName("你好"), "");
}

// Every preset must map back to its own name through presetOf, so no two presets may be equal at
// the console's step. Index 5 is absent from the map because no preset raises it. 默认 and 自然 are
// checked only by the round trip.
TEST(AudioLine, PresetsRaiseTheWeightTheyAreNamedAfter) {
  // Pin order: happy, angry, sad, fear, hate, low, surprise, neutral.
  const std::map<std::string, size_t> raised = {{"开心", 0}, {"愤怒", 1}, {"悲伤", 2}, {"恐惧", 3},
                                                {"厌恶", 4}, {"惊讶", 6}, {"平静", 7}};
  for (const EmotionPreset& p : emotionPresets()) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(presetOf(p.values), p.name);
    if (auto it = raised.find(p.name); it != raised.end()) {
      for (size_t i = 0; i < 8; ++i) EXPECT_EQ(p.values[i], i == it->second ? 1.0 : 0.0);
    }
  }
  EXPECT_EQ((emotionPresets()[8].values), (EmotionValues{0, 0, 0, 0, 0, 0, 0, 1.2}));
  EXPECT_STREQ(emotionPresets()[8].name, "自然");
  // Moving a slider after a preset shows "自定义"; values equal at the console's step match.
  EmotionValues sad = {0, 0, 1, 0, 0, 0, 0, 0};
  sad[4] = 0.3;
  EXPECT_EQ(presetOf(sad), kCustomPreset);
  EXPECT_EQ(presetOf({0, 0, 0, 0, 0, 0, 0, 1.2000001}), "自然");
  EXPECT_EQ(presetOf(defaultEmotionVector()), "自然");  // 1.22 shows as 1.2 on the sliders
}

TEST(AudioLine, StoredWeightsAndClamping) {
  EXPECT_EQ(storedEmotion(json{{"audioEmotion", {{"values", {0, 0, 1, 0, 0, 0, 0, 0}}}}}),
            (EmotionValues{0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(storedEmotion(json{{"audioEmotion", {{"values", {1, 0}}}}}));
  EXPECT_FALSE(storedEmotion(json{{"audioEmotion", {{"values", {0, 0, "x", 0, 0, 0, 0, 0}}}}}));
  EXPECT_FALSE(storedEmotion(json::object()));
  // 1.5 and 9 clamp to 1.4, −0.2 to 0, and NAN counts 0.
  EXPECT_EQ(clampEmotion({1.4, 1.5, -0.2, 0.7, NAN, 0, 0, 9}), (EmotionValues{1.4, 1.4, 0, 0.7, 0, 0, 0, 1.4}));
}

// The characters list a before b, which decides the first case.
TEST(AudioLine, DefaultSpeaker) {
  const json characters = {{{"id", "a"}, {"name", "张三"}}, {{"id", "b"}, {"name", "李四"}}};
  auto id = [&](const json& shot, bool byName) {
    const json* c = defaultSpeaker(shot, characters, byName);
    return c ? (*c)["id"].get<std::string>() : std::string("-");
  };
  // Library order, not the shot's order.
  EXPECT_EQ(id({{"characterIds", {"b", "a"}}, {"dialogue", "李四：嗯"}}, true), "a");
  // x matches no character, so the name before the colon picks b. Without byName, an empty
  // characterIds gives none. A name that no character has also gives none.
  EXPECT_EQ(id({{"characterIds", {"x"}}, {"dialogue", "李四：嗯"}}, true), "b");
  EXPECT_EQ(id({{"characterIds", json::array()}, {"dialogue", "李四：嗯"}}, false), "-");
  EXPECT_EQ(id({{"dialogue", "王五：嗯"}}, true), "-");
  // Counts characters, not bytes: of the twelve, ten are kept and "..." is appended.
  EXPECT_EQ(shortLabel("一二三四五六七八九十十一", 10), "一二三四五六七八九十...");
  EXPECT_EQ(shortLabel("你好", 10), "你好");
}

// Each name is the one the node declares as an optional input. A lowercase spelling is kept as
// declared, and with no declaration the defaults are used.
TEST(AudioLine, EmotionInputNamesFollowTheServersNode) {
  auto declared = [](std::vector<std::string> names) {
    json optional = json::object();
    for (const auto& n : names) optional[n] = json::array({"FLOAT"});
    return json{{"input", {{"required", {{"preset", json::array({"STRING"})}}}, {"optional", optional}}}};
  };
  using Names = EmotionInputNames;
  EXPECT_EQ(emotionInputNames(declared({"Happy", "Angry", "Sad", "Fear", "Hate", "Low", "Surprise", "Neutral"})),
            (Names{"Happy", "Angry", "Sad", "Fear", "Hate", "Low", "Surprise", "Neutral"}));
  EXPECT_EQ(emotionInputNames(declared({"Happy", "Angry", "Sad", "Fear", "Hate", "Love", "Surprise", "Neutral"}))[5],
            "Love");
  EXPECT_EQ(emotionInputNames(declared({"happy", "low"}))[0], "happy");
  // A node declaring both keeps E6 on Low: never two inputs with one weight.
  EXPECT_EQ(emotionInputNames(declared({"Low", "Love"}))[5], "Low");
  EXPECT_EQ(emotionInputNames(json::object()), defaultEmotionInputNames());
}

// Node 47 takes the weights, with 1.5 clamped to 1.4. Node 29 takes the reference file, and node
// 27 the text and the seed.
TEST(AudioLine, BuiltInGraphClampsAndNamesTheWeights) {
  const json graph = builtInSpeechGraph("你好", "voice.wav", {0, 0, 1.5, 0, 0, 0.7, 0, 0},
                                        emotionInputNames(json::object()), 42);
  const json& e = graph["47"]["inputs"];
  EXPECT_EQ(e["Sad"], 1.4);
  EXPECT_EQ(e["Low"], 0.7);
  EXPECT_FALSE(e.contains("Love"));
  EXPECT_EQ(graph["29"]["inputs"]["audio"], "voice.wav");
  EXPECT_EQ(graph["27"]["inputs"]["text"], "你好");
  EXPECT_EQ(graph["27"]["inputs"]["seed"], 42);
}

// Pins are filled from the request: text, reference file, the two named emotion weights, "default"
// for the plain emotion pin, and the seed. The mapping to node 9, which the workflow lacks, adds
// nothing.
TEST(AudioLine, UserWorkflowPins) {
  MappedWorkflow w;
  w.id = "tts";
  w.workflow = {{"1", {{"class_type", "X"}, {"inputs", json::object()}}}};
  w.mappings = std::vector<WorkflowMapping>{{"1", "t", "text"},         {"1", "r", "ref_audio"},
                                            {"1", "low", "emotion_low"}, {"1", "sad", "emotion_sad"},
                                            {"1", "e", "emotion"},       {"1", "s", "seed"},
                                            {"9", "gone", "text"}};
  AudioRequest r;
  r.text = "走吧";
  r.values = EmotionValues{0, 0, 0.5, 0, 0, 0.9, 0, 0};
  const json g = filledAudioWorkflow(w, r, "ref.wav", 7);
  EXPECT_EQ(g["1"]["inputs"], (json{{"t", "走吧"}, {"r", "ref.wav"}, {"low", 0.9}, {"sad", 0.5}, {"e", "default"}, {"s", 7}}));
  EXPECT_FALSE(g.contains("9"));
  // With no workflow at all a reference is needed too. Erasing the second mapping removes
  // ref_audio, and after that no reference is needed.
  EXPECT_TRUE(needsReference(w));
  EXPECT_TRUE(needsReference(std::nullopt));
  w.mappings->erase(w.mappings->begin() + 1);
  EXPECT_FALSE(needsReference(w));
}

}  // namespace
}  // namespace tavrin
