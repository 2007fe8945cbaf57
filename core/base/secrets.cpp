/*
 * Encrypts stored credentials with AES-256-GCM under a 32-byte key kept in a file, and decrypts
 * them again. The key is read or created lazily on the first protect or reveal and cached in key_,
 * and both calls hold mutex_ while they use it. A protected value is the prefix followed by base64
 * of nonce, ciphertext and tag. Values without the prefix pass through reveal unchanged, and an
 * empty plain text is returned without encryption.
 */
#include "core/base/secrets.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/uuid.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {

// isProtected tests only for this prefix, so any text that starts with it is treated as encrypted.
constexpr std::string_view kPrefix = "enc:v1:";
constexpr size_t kKeySize = 32;
// A fresh 12-byte nonce per call plus a 16-byte tag make each encrypted value 28 bytes longer than
// its plain text before base64.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The same message is used for every reveal failure, so bad base64, a short value, a wrong key and
// altered bytes all look the same to the caller.
constexpr const char* kCannotReveal = "无法解密已保存的密钥";

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx newCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw Error("Cannot set up encryption");
  return ctx;
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// A key file of any other length is refused instead of being used.
std::string readKeyFile(const fs::path& file) {
  std::string key = readFile(file);
  if (key.size() != kKeySize) {
    throw Error("The key file " + file.string() + " is damaged (expected " +
                std::to_string(kKeySize) + " bytes)");
  }
  return key;
}

// Creates the key file exclusively with mode 0600. False when it already exists.
bool createKeyFile(const fs::path& file, const std::string& key) {
  // A failure to create the folder is ignored here, because open then fails and reports the error.
  std::error_code ec;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // With O_EXCL, a second process creating the file at the same time gets EEXIST and returns
  // false; key() then reads the other process's key.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw Error("Cannot create the key file " + file.string() + ": " +
                std::generic_category().message(errno));
  }
  int err = 0;
  // The process umask could have narrowed the mode; the owner must be able to read it back.
  if (::fchmod(fd, 0600) != 0) err = errno;
  size_t done = 0;
  // Loops over partial writes until all 32 bytes are written, and retries after EINTR.
  while (err == 0 && done < key.size()) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // Any failure removes the file, so a later call does not find a short key file and refuse it as
  // damaged.
  if (err != 0) {
    ::unlink(file.c_str());
    throw Error("Cannot create the key file " + file.string() + ": " +
                std::generic_category().message(err));
  }
  return true;
}

}  // namespace

SecretBox::SecretBox(fs::path keyFile) : keyFile_(std::move(keyFile)) {}

// The key is cached after the first success. A missing file gets a fresh key. If creation finds
// the file already there, or it existed from the start, the key is read from disk.
const std::string& SecretBox::key() {
  if (!key_.empty()) return key_;
  std::error_code ec;
  if (!fs::exists(keyFile_, ec)) {
    std::string fresh = randomBytes(kKeySize);
    if (createKeyFile(keyFile_, fresh)) {
      key_ = std::move(fresh);
      return key_;
    }
  }
  key_ = readKeyFile(keyFile_);
  return key_;
}

// If stored is shorter than the prefix, compare reports unequal, so short inputs count as
// unprotected.
bool SecretBox::isProtected(const std::string& stored) {
  return stored.compare(0, kPrefix.size(), kPrefix) == 0;
}

// The raw layout is nonce (12), then ciphertext (as long as plain), then tag (16). A 5-byte secret
// gives 33 raw bytes, which become 44 base64 characters after the prefix.
std::string SecretBox::protect(const std::string& plain) {
  if (plain.empty()) return plain;
  std::lock_guard lock(mutex_);
  const std::string& k = key();
  const std::string nonce = randomBytes(kNonceSize);

  CipherCtx ctx = newCtx();
  std::string out = nonce;
  out.resize(kNonceSize + plain.size() + kTagSize);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kNonceSize);
  int len = 0;
  int total = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(k), bytesOf(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plain), static_cast<int>(plain.size())) !=
          1) {
    throw Error("Cannot encrypt the credential");
  }
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1) {
    throw Error("Cannot encrypt the credential");
  }
  total += len;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + total) != 1) {
    throw Error("Cannot encrypt the credential");
  }
  // GCM output is as long as its input, so this normally keeps the size. The tag was written right
  // after total bytes, so this resize keeps it at the end.
  out.resize(kNonceSize + static_cast<size_t>(total) + kTagSize);
  return std::string(kPrefix) + base64Encode(out);
}

std::string SecretBox::reveal(const std::string& stored) {
  if (!isProtected(stored)) return stored;
  std::string raw;
  try {
    raw = base64Decode(std::string_view(stored).substr(kPrefix.size()));
  } catch (const Error&) {
    throw Error(kCannotReveal);
  }
  // Nonce and tag must both be present. Exactly 28 bytes means an empty ciphertext, which decrypts
  // to an empty string.
  if (raw.size() < kNonceSize + kTagSize) throw Error(kCannotReveal);

  // The lock is taken after decoding and covers only key use and decryption.
  std::lock_guard lock(mutex_);
  const std::string& k = key();
  const size_t cipherSize = raw.size() - kNonceSize - kTagSize;
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  auto* cipher = nonce + kNonceSize;
  auto* tag = cipher + cipherSize;
  std::string plain(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());

  CipherCtx ctx = newCtx();
  int len = 0;
  int total = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(k), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipherSize)) != 1) {
    throw Error(kCannotReveal);
  }
  total = len;
  // The expected tag must be set before Final. Final fails when the tag does not match, as with a
  // wrong key or altered bytes, and the partial plaintext is dropped together with the exception.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + total, &len) != 1) {
    throw Error(kCannotReveal);
  }
  total += len;
  plain.resize(static_cast<size_t>(total));
  return plain;
}

}  // namespace tavrin
