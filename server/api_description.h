#pragma once
// The description of the bridge: every method with its params and result, every record kind
// that crosses the bridge and the state of every store the interface mirrors. Written as JSON
// Schema in server/api/*.json (records.json holds the records and stores; <area>.json the
// methods of one area), built into the program, served by rpc.describe, used to check every
// call's params before its handler runs, and turned into the interface's TypeScript types.
//
// As served, it is one document: {"$defs": {Record: schema}, "stores": {store name: schema},
// "methods": {method: {summary, params, result}}}; the files' references to
// "records.json#/$defs/X" read "#/$defs/X" there.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/schema_check.h"

namespace tavrin {

struct DescriptionFile {
  std::string name;  // "records.json", "story.json"
  std::string_view text;
};

// The files built into the program.
const std::vector<DescriptionFile>& builtInDescriptionFiles();

class ApiDescription {
 public:
  // Throws Error naming the file when one is not JSON or a method is described twice.
  explicit ApiDescription(const std::vector<DescriptionFile>& files);
  ApiDescription(const ApiDescription&) = delete;
  ApiDescription& operator=(const ApiDescription&) = delete;

  // The description built into the program, read once.
  static const ApiDescription& builtIn();

  const nlohmann::json& document() const { return document_; }
  // {summary, params, result}, or null for a method the description does not name.
  const nlohmann::json* method(const std::string& name) const;
  // Which file described the method ("story.json").
  std::optional<std::string> fileOf(const std::string& method) const;

  // Why `params` do not fit the method's description ("chapterId must be a string"); nothing
  // when they fit or the method is not described.
  std::optional<std::string> paramsProblem(const std::string& method, const nlohmann::json& params) const;
  std::optional<std::string> resultProblem(const std::string& method, const nlohmann::json& result) const;
  // Why a store's state does not fit its description; a store not described is a problem.
  std::optional<std::string> stateProblem(const std::string& store, const nlohmann::json& state) const;

  const SchemaCheck& check() const { return check_; }

 private:
  nlohmann::json document_;
  std::map<std::string, std::string> fileOfMethod_;
  SchemaCheck check_{document_};
};

}  // namespace tavrin
