#pragma once
// The nine system functions an API workflow can take over, with the parameters the system
// passes and the results it expects. Fixed data; its order is the order of the mapping screen.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

struct FunctionParam {
  std::string name;
  std::string type;  // "string", "number", "array", "image"
  std::string description;
};

struct FunctionDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::vector<FunctionParam> inputs;
  std::vector<FunctionParam> outputs;
};

void to_json(json& j, const FunctionParam& p);
void to_json(json& j, const FunctionDefinition& f);

const std::vector<FunctionDefinition>& functionCatalogue();
// The entry with that id, or null.
const FunctionDefinition* findFunction(const std::string& functionId);

// The mapping screen's labels for well-known variable names ("prompt" → "提示词").
const std::vector<std::pair<std::string, std::string>>& variableLabels();

}  // namespace tavrin
