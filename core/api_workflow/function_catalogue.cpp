/*
 * Holds the fixed catalogue of nine system functions and a table of labels for common variable
 * names, both built once on first use and then only read. Each function entry pairs an id with a
 * display name, a description and its input and output parameters. Some parameters are shared
 * constants, so several functions get the same name, type and description. functionCatalogue()
 * owns the list, findFunction() searches it, and the two to_json overloads let nlohmann serialize
 * a whole entry, because the FunctionDefinition overload serializes its parameter lists through
 * the FunctionParam one.
 */
#include "core/api_workflow/function_catalogue.h"

namespace tavrin {

namespace {

using P = FunctionParam;

// Parameters several image functions share.
const P kNegative{"negative_prompt", "string", "反向提示词"};
// The three parameters marked as automatic describe project-level values (width, height, ratio).
// They are listed beside the explicit width and height wherever both appear.
const P kProjectWidth{"project_width", "number", "项目宽度 (自动)"};
const P kProjectHeight{"project_height", "number", "项目高度 (自动)"};
const P kAspectRatio{"aspect_ratio", "string", "宽高比 (自动)"};
// A shared constant is copied into each parameter list that names it, so changing one here changes
// every function that uses it.
const P kSeed{"seed", "number", "随机种子"};
const P kSteps{"steps", "number", "步数"};
const P kDenoise{"denoise", "number", "重绘幅度 (Denoise)"};
// Used as the single output of the scene, first-frame and end-frame functions, so all three return
// their result under the same name.
const P kImageUrl{"image_url", "string", "生成的图片 URL"};

// The order of this list is the order callers see through functionCatalogue(), and findFunction
// returns the first match, so ids must stay unique.
std::vector<FunctionDefinition> build() {
  // A parameter's type depends on its function: character_image is an "array" under
  // storyboard_image but a "string" under storyboard_end_frame. video_generation also uses the
  // "image" type for its Base64 frames.
  return {
      {"storyboard_text", "AI 分镜生成", "根据剧本大纲生成分镜列表",
       {{"script", "string", "剧本内容/大纲"}},
       {{"storyboard_list", "array", "分镜列表 JSON"}}},
      {"character_image", "角色图片生成", "生成角色三视图或头像",
       {{"prompt", "string", "正向提示词"}, kNegative, {"width", "number", "图片宽度"},
        {"height", "number", "图片高度"}, kProjectWidth, kProjectHeight, kAspectRatio, kSeed, kSteps},
       {{"images", "array", "图片地址列表"}}},
      {"scene_image", "场景图片生成", "生成分镜所需的场景背景图",
       {{"prompt", "string", "正向提示词"}, kNegative, {"width", "number", "图片宽度"},
        {"height", "number", "图片高度"}, kProjectWidth, kProjectHeight, kAspectRatio, kSeed},
       {kImageUrl}},
      {"storyboard_image", "分镜首帧生成", "合成角色与场景生成最终分镜图",
       {{"prompt", "string", "提示词"},
        {"character_image", "array", "角色参考图 (支持多图)"},
        {"scene_image", "string", "场景参考图"},
        {"combined_input_images", "array", "参考图列表 (场景+角色)"},
        {"combined_input_description", "string", "参考图列表说明 (如: 图1为场景...)"},
        {"reference_image", "string", "参考图 (首帧/图生图)"},
        {"width", "number", "宽度"}, {"height", "number", "高度"}, kProjectWidth, kProjectHeight,
        kAspectRatio, kSeed, kSteps, kDenoise, kNegative},
       {kImageUrl}},
      {"storyboard_end_frame", "分镜尾帧生成", "根据首帧生成尾帧 (如使用视频生成/图生图API)",
       {{"prompt", "string", "提示词"},
        {"reference_image", "string", "首帧参考图"},
        {"character_image", "string", "角色参考图"},
        {"scene_image", "string", "场景参考图"},
        {"combined_input_images", "array", "参考图列表 (场景+角色)"},
        {"combined_input_description", "string", "参考图列表说明"},
        {"width", "number", "宽度"}, {"height", "number", "高度"}, kProjectWidth, kProjectHeight,
        kAspectRatio, kSeed, kSteps, kDenoise, kNegative},
       {kImageUrl}},
      {"reverse_prompt", "反推提示词", "根据上传的图片反推提示词",
       {{"image", "string", "图片 URL 或 Base64"}, {"prompt", "string", "分析指令/提示词"}},
       {{"prompt", "string", "反推的提示词"}}},
      {"video_generation", "视频生成", "根据提示词和参考图生成视频",
       {{"prompt", "string", "视频提示词"},
        {"duration", "number", "时长(秒)"},
        {"fps", "number", "帧率"},
        {"frame_count", "number", "总帧数 (自动计算)"},
        kProjectWidth, kProjectHeight, kAspectRatio,
        {"first_frame_image", "image", "首帧图片 (Base64)"},
        {"first_frame_url", "string", "首帧图片 (URL - 自动上传)"},
        {"last_frame_image", "image", "尾帧图片 (Base64)"},
        {"last_frame_url", "string", "尾帧图片 (URL - 自动上传)"},
        kSeed},
       {{"video_url", "string", "视频地址"}, {"cover_url", "string", "封面图地址 (可选)"}}},
      {"image_understanding", "图片理解 (Vision)", "使用 Vision 模型分析图片内容",
       {{"image", "string", "图片 URL 或 Base64"}, {"prompt", "string", "分析指令 (可选)"}},
       {{"description", "string", "图片描述文本"}}},
      {"prompt_refinement", "提示词优化", "根据用户需求优化生成提示词",
       {{"original_description", "string", "原始图片描述"}, {"user_request", "string", "用户修改需求"}},
       {{"refined_prompt", "string", "优化后的提示词"}}},
  };
}

}  // namespace

// Found by nlohmann through argument-dependent lookup, so json(p) and the vectors of parameters in
// the overload below convert without explicit calls.
void to_json(json& j, const FunctionParam& p) {
  j = {{"name", p.name}, {"type", p.type}, {"description", p.description}};
}

// "inputs" and "outputs" become JSON arrays of objects, one per parameter, in list order.
void to_json(json& j, const FunctionDefinition& f) {
  j = {{"id", f.id},
       {"name", f.name},
       {"description", f.description},
       {"inputs", f.inputs},
       {"outputs", f.outputs}};
}

// The function-local static is built on the first call, and that initialisation is thread-safe in
// C++. Every later call returns the same vector, so references and pointers into it stay valid for
// the rest of the program.
const std::vector<FunctionDefinition>& functionCatalogue() {
  static const std::vector<FunctionDefinition> catalogue = build();
  return catalogue;
}

// A linear search over the nine entries. It returns a pointer into the static catalogue, or
// nullptr for an unknown id, including the empty string.
const FunctionDefinition* findFunction(const std::string& functionId) {
  for (const auto& f : functionCatalogue())
    if (f.id == functionId) return &f;
  return nullptr;
}

// A vector of pairs rather than a map, so the labels keep this order. Looking up a name means
// scanning the list. It also labels names that no catalogue function declares, such as cfg, model
// and batch_size.
const std::vector<std::pair<std::string, std::string>>& variableLabels() {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"prompt", "提示词"},
      {"negative_prompt", "反向提示词"},
      {"seed", "种子"},
      {"image", "图片"},
      {"width", "宽"},
      {"height", "高"},
      {"steps", "步数"},
      {"cfg", "相关性"},
      {"model", "模型"},
      {"aspect_ratio", "比例"},
      {"batch_size", "数量"},
      {"duration", "时长"},
      {"fps", "帧率"},
      {"reference_image", "参考图/首帧"},
      {"character_image", "角色图"},
      {"scene_image", "场景图"},
      {"combined_input_images", "图片列表 (场景+角色)"},
      {"combined_input_description", "图片列表说明"},
      {"denoise", "重绘幅度"},
  };
  // Like the catalogue, the list is built once and lives for the whole program.
  return labels;
}

}  // namespace tavrin
