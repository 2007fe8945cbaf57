/*
 * Registers the native.* RPC methods. Each reads its arguments from the JSON params, calls the
 * matching native command and wraps what it returns as JSON. native.greet goes through addLoop and
 * gets no cancel token; every other method goes through addJob and passes the job's CancelToken on
 * to its command. The helpers below turn arguments of the wrong shape into InvalidParams. The two
 * local-file methods capture the FileScope by reference, so it must outlive any call to those
 * handlers.
 */
#include "server/native_methods.h"
#include "core/base/base64.h"

#include "core/base/file_scope.h"
#include "core/net/native_commands.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Bytes given as base64 text or as a JSON array of numbers 0-255.
std::string bytesParam(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (v.is_string()) {
    try {
      return base64Decode(v.get_ref<const std::string&>());
    } catch (const Error&) {
      throw InvalidParams(std::string("Parameter ") + name + " is not valid base64");
    }
  }
  // Only a string or an array gets past this point; an object such as {} is refused here.
  if (!v.is_array())
    throw InvalidParams(std::string("Parameter ") + name +
                        " must be base64 text or an array of numbers 0-255");
  std::string bytes;
  bytes.reserve(v.size());
  for (const json& b : v) {
    // Accepts unsigned and signed JSON integers in 0..255. -1 fails the signed range test, and 1.5
    // and "1" fail both tests. Each get<int64_t> runs only after is_number_integer has held.
    const bool isByte = (b.is_number_unsigned() && b.get<uint64_t>() <= 255) ||
                        (b.is_number_integer() && b.get<int64_t>() >= 0 && b.get<int64_t>() <= 255);
    if (!isByte)
      throw InvalidParams(std::string("Parameter ") + name + " must hold numbers 0-255 only");
    // The value is already known to be in 0..255, so the cast keeps it as one byte; 137 becomes
    // the byte 0x89.
    bytes.push_back(static_cast<char>(b.get<int>()));
  }
  return bytes;
}

HttpHeaders headersParam(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (!v.is_object()) throw InvalidParams(std::string("Parameter ") + name + " must be an object");
  HttpHeaders headers;
  // Headers keep the JSON object's iteration order. A non-string value, as in {"X-A": 1}, is
  // refused.
  for (const auto& [key, value] : v.items()) {
    if (!value.is_string())
      throw InvalidParams(std::string("Header ") + key + " must have a text value");
    headers.emplace_back(key, value.get<std::string>());
  }
  return headers;
}

std::optional<std::string> optionalText(const json& params, const char* name) {
  auto it = params.find(name);
  // An absent body and "body": null both mean the request carries no body.
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw InvalidParams(std::string("Parameter ") + name + " must be a string");
  return it->get<std::string>();
}

}  // namespace

void registerNativeMethods(RpcRegistry& rpc, const FileScope& scope) {
  rpc.addLoop("native.greet", [](const json& p) {
    return json(native::greet(requireString(p, "name")));
  });
  rpc.addJob("native.download_image", [](const json& p, const CancelToken& cancel) {
    // The downloaded bytes go back as base64 text, the same form bytesParam accepts as an
    // argument.
    return json(base64Encode(native::download_image(requireString(p, "url"), cancel)));
  });
  rpc.addJob("native.upload_image", [](const json& p, const CancelToken& cancel) {
    return json(native::upload_image(requireString(p, "url"), bytesParam(p, "imageData"),
                                     requireString(p, "filename"), cancel));
  });
  rpc.addJob("native.upload_file", [](const json& p, const CancelToken& cancel) {
    return json(native::upload_file(requireString(p, "url"), bytesParam(p, "data"),
                                    requireString(p, "filename"), requireString(p, "mimeType"),
                                    cancel));
  });
  rpc.addJob("native.submit_prompt", [](const json& p, const CancelToken& cancel) {
    return json(native::submit_prompt(requireString(p, "url"), requireString(p, "clientId"),
                                      requireMember(p, "prompt"), cancel));
  });
  rpc.addJob("native.fetch_history", [](const json& p, const CancelToken& cancel) {
    return native::fetch_history(requireString(p, "url"), cancel);
  });
  rpc.addJob("native.interrupt_processing", [](const json& p, const CancelToken& cancel) {
    native::interrupt_processing(requireString(p, "url"), requireString(p, "clientId"), cancel);
    // The command has nothing to return, so the call answers null.
    return json(nullptr);
  });
  rpc.addJob("native.http_get", [](const json& p, const CancelToken& cancel) {
    return json(native::http_get(requireString(p, "url"), cancel));
  });
  rpc.addJob("native.http_request", [](const json& p, const CancelToken& cancel) {
    return json(native::http_request(requireString(p, "method"), requireString(p, "url"),
                                     headersParam(p, "headers"), optionalText(p, "body"),
                                     cancel));
  });
  rpc.addJob("native.read_local_file_to_base64",
             [&scope](const json& p, const CancelToken& cancel) {
               // The scope is handed to the command, and the tests show it refusing paths outside
               // the scope's roots with a system error.
               return json(native::read_local_file_to_base64(requireString(p, "path"), scope,
                                                             cancel));
             });
  rpc.addJob("native.download_file_to_path", [&scope](const json& p, const CancelToken& cancel) {
    return json(native::download_file_to_path(requireString(p, "url"),
                                              requireString(p, "savePath"), scope, cancel));
  });
}

}  // namespace tavrin
