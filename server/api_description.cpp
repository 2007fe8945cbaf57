/*
 * Builds one bridge description document from the description files and answers lookups on it.
 * Each file is parsed and its references into records.json are rewritten as references inside the
 * document. records.json then supplies `$defs` and `stores`, and every other file adds its
 * methods; the file of each method is recorded so a doubled method can be reported. The problem
 * checks pick a method's params or result schema, or a store's schema, and hand it to `check_`.
 * `check_` is built over `document_`, which is declared before it and so is initialised first.
 */
#include "server/api_description.h"

#include "core/base/error.h"

namespace tavrin {

using json = nlohmann::json;

namespace {

constexpr std::string_view kRecordsFile = "records.json";

// A file's references to the records ("records.json#/$defs/Shot") point into the one document.
void pointRefsHome(json& schema) {
  if (schema.is_object()) {
    for (auto& [key, value] : schema.items()) {
      if (key == "$ref" && value.is_string()) {
        const std::string& ref = value.get_ref<const std::string&>();
        // This is a prefix test. For example, "records.json#/$defs/Shot" becomes "#/$defs/Shot".
        // References to anything else are left as they are.
        if (ref.rfind(kRecordsFile, 0) == 0) value = ref.substr(kRecordsFile.size());
      } else {
        // A "$ref" whose value is not a string falls here and is searched like any other member.
        pointRefsHome(value);
      }
    }
  } else if (schema.is_array()) {
    for (auto& item : schema) pointRefsHome(item);
  }
}

json parseFile(const DescriptionFile& file) {
  try {
    json j = json::parse(file.text);
    if (!j.is_object()) throw Error("not an object");
    return j;
  } catch (const std::exception& e) {
    // Parse failures are raised again as Error carrying the file's name.
    throw Error("The bridge description " + file.name + " cannot be read: " + e.what());
  }
}

}  // namespace

ApiDescription::ApiDescription(const std::vector<DescriptionFile>& files)
    : document_({{"$defs", json::object()}, {"stores", json::object()}, {"methods", json::object()}}) {
  for (const auto& file : files) {
    json j = parseFile(file);
    pointRefsHome(j);
    if (file.name == kRecordsFile) {
      // records.json replaces `$defs` and `stores` as a whole; a missing member becomes an empty
      // object. Any methods in it are skipped.
      document_["$defs"] = j.value("$defs", json::object());
      document_["stores"] = j.value("stores", json::object());
      continue;
    }
    auto methods = j.find("methods");
    // Every file other than records.json must have a "methods" object.
    if (methods == j.end() || !methods->is_object())
      throw Error("The bridge description " + file.name + " has no methods");
    for (auto& [name, entry] : methods->items()) {
      // The check spans all files read so far. The message names the earlier file and the current
      // one.
      if (document_["methods"].contains(name))
        throw Error("The bridge method " + name + " is described twice (" + fileOf(name).value_or("") +
                    ", " + file.name + ")");
      // `j` is a local copy, so its entries can be moved into the document.
      document_["methods"][name] = std::move(entry);
      fileOfMethod_[name] = file.name;
    }
  }
}

const ApiDescription& ApiDescription::builtIn() {
  // A function-local static is built once, on the first call. If building throws, the next call
  // tries again.
  static const ApiDescription description(builtInDescriptionFiles());
  return description;
}

const json* ApiDescription::method(const std::string& name) const {
  // The constructor always creates "methods", so the const lookup always finds it.
  const json& methods = document_["methods"];
  auto it = methods.find(name);
  return it == methods.end() ? nullptr : &*it;
}

std::optional<std::string> ApiDescription::fileOf(const std::string& method) const {
  auto it = fileOfMethod_.find(method);
  if (it == fileOfMethod_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ApiDescription::paramsProblem(const std::string& name, const json& params) const {
  const json* m = method(name);
  // A method that is not described, or that has no params schema, raises no problem.
  if (!m) return std::nullopt;
  auto schema = m->find("params");
  if (schema == m->end()) return std::nullopt;
  return check_.problem(params, *schema);
}

std::optional<std::string> ApiDescription::resultProblem(const std::string& name, const json& result) const {
  const json* m = method(name);
  if (!m) return std::nullopt;
  auto schema = m->find("result");
  if (schema == m->end()) return std::nullopt;
  // "result" is passed as the name that opens the check's messages.
  return check_.problem(result, *schema, "result");
}

std::optional<std::string> ApiDescription::stateProblem(const std::string& store, const json& state) const {
  const json& stores = document_["stores"];
  auto schema = stores.find(store);
  // Unlike methods, a store missing from the description is itself a problem.
  if (schema == stores.end()) return "the store " + store + " is not described";
  return check_.problem(state, *schema, store);
}

}  // namespace tavrin
