// A mapped API workflow in place of the language model, against a small echo service on a real
// socket: what the workflow receives, and what the caller gets back.
#include "core/api_workflow/api_designer_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "tools/sim/job_service.h"

namespace tavrin {
namespace {

// Each test starts the echo server first. Workflows built here point their request node at it, and
// the job service records every request so lastSentBody can read the last body sent.
class ApiDesignerProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  // input (the variables) → request (POST /echo with the body template) → output.
  ApiWorkflowItem echoWorkflow(const json& variables, const std::string& body, const json& mappings,
                               bool outputConnected = true) {
    // Each name in `variables` becomes a string input variable with that default. Each pair in
    // `mappings` becomes an output rule with a path into the echo's response, where "json" holds
    // the body that was sent, e.g. {"storyboard_list", "json.text"}.
    json vars = json::array();
    for (auto& [name, def] : variables.items())
      vars.push_back({{"id", name}, {"name", name}, {"type", "string"}, {"defaultValue", def}});
    json rules = json::array();
    for (auto& [name, path] : mappings.items()) rules.push_back({{"id", name}, {"name", name}, {"path", path}});
    ApiWorkflowItem w;
    w.id = "custom_0000abcd";
    w.name = "回声";
    w.nodes = json::array(
        {{{"id", "in"}, {"type", "input"}, {"data", {{"label", "输入"}, {"variables", vars}}}},
         {{"id", "req"},
          {"type", "request"},
          {"data",
           {{"label", "Echo"},
            {"config",
             {{"method", "POST"}, {"url", server.baseUrl() + "/echo"}, {"bodyType", "json"}, {"body", body}}}}}},
         {{"id", "out"}, {"type", "output"}, {"data", {{"label", "输出"}, {"mappings", rules}}}}});
    // When outputConnected is false, the output node has no edge from the request node.
    w.edges = json::array({{{"id", "e1"}, {"source", "in"}, {"target", "req"}}});
    if (outputConnected) w.edges.push_back({{"id", "e2"}, {"source", "req"}, {"target", "out"}});
    return w;
  }

  ApiDesignerProvider provider(const std::string& functionId, std::map<std::string, std::string> variableMap,
                               std::optional<ApiWorkflowItem> workflow, const std::string& ratio = "") {
    // The mapping is enabled and names the id echoWorkflow gives its item, so a finder holding
    // that workflow always matches.
    ApiMapping m{functionId, "custom_0000abcd", std::move(variableMap), true};
    return ApiDesignerProvider(
        m,
        [this, workflow](const std::string& id, bool reload) -> std::optional<ApiWorkflowItem> {
          // Every lookup records its reload flag, so tests can check that a reload came only after
          // a miss.
          lookups.push_back(reload);
          if (workflow && workflow->id == id) return workflow;
          return std::nullopt;
        },
        ratio);
  }

  // The JSON body the workflow's request carried.
  json lastSentBody() { return json::parse(jobs.requests().back().body); }

  sim::SimHttpServer server;
  sim::JobService jobs{server};
  std::vector<bool> lookups;
};

// The instruction prompt must not reach the workflow: script takes the original content, and
// mapping storyboard_list to json.text returns the echoed chapter as the answer.
TEST_F(ApiDesignerProviderTest, StoryboardTextSendsTheChapterNotTheInstructionPrompt) {
  const std::string chapter = "第一章：夜色\n她说：\"走吧。\"";
  auto p = provider("storyboard_text", {{"script", "content"}},
                    echoWorkflow({{"content", ""}}, R"({"text": "{{content}}"})",
                                 {{"storyboard_list", "json.text"}}));
  const std::string answer =
      p.generateScript("你是分镜师……(完整的指令)", "gpt-4o", {}, {}, chapter);
  EXPECT_EQ(lastSentBody()["text"], chapter);
  EXPECT_EQ(answer, chapter);
}

TEST_F(ApiDesignerProviderTest, InputsFollowTheMapping) {
  struct Case {
    const char* name;
    const char* functionId;
    std::map<std::string, std::string> variableMap;
    json variables;  // the workflow's, with defaults
    std::string body;
    std::string ratio;
    std::vector<std::string> images;
    std::optional<std::string> originalContent;
    json expected;  // the body the workflow sent
  };
  // The leading spaces check that a context record is still recognised after whitespace.
  const std::string context =
      R"(  {"_is_context": true, "description": "一只猫", "userRequest": "换成狗"})";
  // The first case maps prompt to "ignore", so the variable named ignore keeps its default. The
  // unknown-ratio case expects 720×1280 while "4:3" itself passes through unchanged. The last case
  // expects the unknown parameter seed to leave s at its default 5.
  const Case cases[] = {
      {"ignored parameter passes nothing, even to a variable named ignore", "reverse_prompt",
       {{"prompt", "ignore"}}, {{"ignore", "默认值"}}, R"({"v": "{{ignore}}"})", "", {}, std::nullopt,
       {{"v", "默认值"}}},
      {"context record of prompt refinement", "prompt_refinement",
       {{"original_description", "d"}, {"user_request", "u"}}, {{"d", ""}, {"u", ""}},
       R"({"d": "{{d}}", "u": "{{u}}"})", "", {}, context, {{"d", "一只猫"}, {"u", "换成狗"}}},
      {"project size from an unknown ratio", "storyboard_image",
       {{"project_width", "w"}, {"project_height", "h"}, {"aspect_ratio", "r"}},
       {{"w", ""}, {"h", ""}, {"r", ""}}, R"({"w": {{w}}, "h": {{h}}, "r": "{{r}}"})", "4:3", {},
       std::nullopt, {{"w", 720}, {"h", 1280}, {"r", "4:3"}}},
      {"project size of 16:9 and the first image", "image_understanding",
       {{"project_width", "w"}, {"project_height", "h"}, {"image", "img"}, {"prompt", "p"}},
       {{"w", ""}, {"h", ""}, {"img", ""}, {"p", ""}},
       R"({"w": {{w}}, "h": {{h}}, "img": "{{img}}", "p": "{{p}}"})", "16:9",
       {"data:image/png;base64,AAA", "second"}, std::nullopt,
       {{"w", 1280}, {"h", 720}, {"img", "data:image/png;base64,AAA"}, {"p", "the prompt"}}},
      {"no ratio is 9:16; an unknown parameter gets nothing", "storyboard_image",
       {{"aspect_ratio", "r"}, {"seed", "s"}}, {{"r", ""}, {"s", "5"}}, R"({"r": "{{r}}", "s": {{s}}})",
       "", {}, std::nullopt, {{"r", "9:16"}, {"s", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mapping result to the whole echoed body gives every run an answer, so each case checks only
    // the body the workflow sent.
    auto p = provider(c.functionId, c.variableMap, echoWorkflow(c.variables, c.body, {{"result", "json"}}), c.ratio);
    p.generateScript("the prompt", "", {}, c.images, c.originalContent);
    EXPECT_EQ(lastSentBody(), c.expected);
  }
}

TEST_F(ApiDesignerProviderTest, TheAnswerIsPickedByName) {
  struct Case {
    const char* name;
    const char* functionId;
    json mappings;
    bool connected;
    std::string expected;  // the answer, or the error
    bool fails;
  };
  // The failing case's message names 'prompt', the first output of reverse_prompt. The case with
  // an empty expected text that does not fail is read as the raw response instead.
  const Case cases[] = {
      {"the function's output name", "image_understanding", {{"description", "json.t"}}, true, "文本", false},
      {"result as the fallback", "prompt_refinement", {{"result", "json.t"}}, true, "文本", false},
      {"a non-text value as JSON text", "storyboard_text", {{"storyboard_list", "json"}}, true,
       R"({"t":"文本"})", false},
      {"the raw response without mappings", "reverse_prompt", json::object(), true, "", false},
      {"the data when nothing else", "reverse_prompt", {{"other", "json.t"}}, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With an empty variable map nothing is substituted, so the body stays {"t": "文本"} and the
    // echo returns it under json.
    auto p = provider(c.functionId, {}, echoWorkflow(json::object(), R"({"t": "文本"})", c.mappings, c.connected));
    if (c.fails) {
      try {
        p.generateScript("x", "", {});
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Workflow did not return expected output 'prompt'");
      }
    } else if (c.expected.empty()) {
      // The request's body, the echo of what was sent, as JSON text.
      const json raw = json::parse(p.generateScript("x", "", {}));
      EXPECT_EQ(raw["json"]["t"], "文本");
    } else {
      EXPECT_EQ(p.generateScript("x", "", {}), c.expected);
    }
  }
}

// Covers three failure paths: no workflow even after the reload, an HTTP 500 from the request
// node, and a token that is already cancelled.
TEST_F(ApiDesignerProviderTest, FailuresCarryTheirMessages) {
  {
    auto p = provider("storyboard_text", {}, std::nullopt);
    try {
      p.generateScript("x", "", {});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "Mapped API Workflow not found: custom_0000abcd");
    }
    EXPECT_EQ(lookups, (std::vector<bool>{false, true}));  // reloaded once
  }
  {
    ApiWorkflowItem w = echoWorkflow(json::object(), "{}", {{"storyboard_list", "json"}});
    // The echo service answers with the status named in the query, so the request node fails with
    // 500 and its message "[Echo] 失败: 500" reaches the caller as the Error text.
    w.nodes[1]["data"]["config"]["url"] = server.baseUrl() + "/echo?status=500";
    auto p = provider("storyboard_text", {}, w);
    try {
      p.generateScript("x", "", {});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "[Echo] 失败: 500");
    }
  }
  {
    CancelSource cancel;
    // The token is cancelled before generateScript is called, so the run ends as cancelled and the
    // provider turns that into CancelledError.
    cancel.cancel();
    auto p = provider("storyboard_text", {}, echoWorkflow(json::object(), "{}", json::object()));
    EXPECT_THROW(p.generateScript("x", "", cancel.token()), CancelledError);
  }
}

// Unknown ratios such as "4:3" share the portrait size of "9:16".
TEST(ProjectSize, FollowsTheRatio) {
  EXPECT_EQ(projectSizeForRatio("16:9"), std::make_pair(1280, 720));
  EXPECT_EQ(projectSizeForRatio("9:16"), std::make_pair(720, 1280));
  EXPECT_EQ(projectSizeForRatio("1:1"), std::make_pair(1024, 1024));
  EXPECT_EQ(projectSizeForRatio("4:3"), std::make_pair(720, 1280));
}

}  // namespace
}  // namespace tavrin
