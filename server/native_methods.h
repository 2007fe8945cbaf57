#pragma once
// Bridge methods of the native commands (native.<command>), with the commands' own argument
// names. Bytes travel as base64 text both ways; a JSON array of numbers 0-255 is also accepted
// as an argument, for callers that still send it.
namespace tavrin {

class RpcRegistry;
class FileScope;

void registerNativeMethods(RpcRegistry& rpc, const FileScope& scope);

}  // namespace tavrin
