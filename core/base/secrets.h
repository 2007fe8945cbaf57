#pragma once
// Credentials at rest: "enc:v1:" + base64(nonce | AES-256-GCM ciphertext | tag) with a per-user
// key file (mode 0600) in the application data folder. Clear text found on load is accepted.
#include <filesystem>
#include <mutex>
#include <string>

namespace tavrin {

class SecretBox {
 public:
  explicit SecretBox(std::filesystem::path keyFile);

  // Protected form of a credential; an empty text stays empty.
  std::string protect(const std::string& plain);
  // Clear form; texts without the "enc:v1:" prefix are returned as they are. Throws Error when
  // a protected text cannot be opened (another user's key, damaged text).
  std::string reveal(const std::string& stored);
  static bool isProtected(const std::string& stored);

 private:
  const std::string& key();
  std::filesystem::path keyFile_;
  std::string key_;
  std::mutex mutex_;
};

}  // namespace tavrin
