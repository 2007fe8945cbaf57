/*
 * Tests SecretBox against key files in a temporary directory. It covers round trips of assorted
 * credentials and the pass-through of empty and clear texts. It checks that the key file is
 * created only when first needed, with mode 0600 and 32 bytes. It also checks that every kind of
 * damaged protected text throws Error. The last two tests pin the base64 encoder and decoder that
 * the stored form is built on.
 */
#include "core/base/secrets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(SecretBox, RoundTrip) {
  test::TempDir tmp;
  SecretBox box(tmp / "data/secret.key");
  // The last text holds a NUL and a 0xFF byte. The explicit length 8 keeps the NUL, where a plain
  // C string would end, so binary content is covered.
  for (const std::string& plain : {std::string("sk-abc123"), std::string("密钥 with spaces"),
                                   std::string(5000, 'k'), std::string("\0binary\xff", 8)}) {
    const std::string stored = box.protect(plain);
    EXPECT_TRUE(SecretBox::isProtected(stored));
    EXPECT_EQ(stored.rfind("enc:v1:", 0), 0u);
    // The clear text must not appear verbatim anywhere in the stored form.
    EXPECT_EQ(stored.find(plain), std::string::npos);
    EXPECT_EQ(box.reveal(stored), plain);
  }
  // A fresh nonce each time.
  EXPECT_NE(box.protect("same"), box.protect("same"));
  // Another box on the same key file opens it (the next start of the program).
  SecretBox again(tmp / "data/secret.key");
  // The second box has to read the key the first one wrote rather than make a new one, or this
  // reveal would throw.
  EXPECT_EQ(again.reveal(box.protect("sk-live")), "sk-live");
}

TEST(SecretBox, EmptyAndClearTextsPassThrough) {
  test::TempDir tmp;
  SecretBox box(tmp / "secret.key");
  EXPECT_EQ(box.protect(""), "");
  EXPECT_EQ(box.reveal(""), "");
  EXPECT_EQ(box.reveal("sk-plain-old-key"), "sk-plain-old-key");
  EXPECT_FALSE(SecretBox::isProtected("sk-plain-old-key"));
  // Empty and clear texts never touch the key, so the key file is created only by the first call
  // that actually needs a key.
  EXPECT_FALSE(fs::exists(tmp / "secret.key"));  // nothing needed a key yet
}

TEST(SecretBox, KeyFileIsPrivate) {
  test::TempDir tmp;
  const fs::path keyFile = tmp / "secret.key";
  SecretBox box(keyFile);
  box.protect("x");
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 32 bytes is the key size of AES-256.
  EXPECT_EQ(st.st_size, 32);
}

TEST(SecretBox, DamagedTextsThrow) {
  test::TempDir tmp;
  SecretBox box(tmp / "secret.key");
  const std::string good = box.protect("sk-abc123");
  std::string flipped = good;
  // Index 10 lies past the 7-character prefix, inside the base64 body, so this alters the decoded
  // bytes. Choosing 'B' when the character is 'A' guarantees it changes.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string damaged[] = {
      flipped,
      good.substr(0, good.size() - 4),
      "enc:v1:",
      "enc:v1:!!!!",
      "enc:v1:" + base64Encode("too short"),
      SecretBox(tmp / "other.key").protect("sk-abc123"),  // another user's key
  };
  // The cases are a changed byte, a text cut at its end, an empty body, non-base64 text, a body
  // too short to hold nonce and tag, and a text sealed with another key. Each must throw Error
  // with the same message.
  for (const auto& text : damaged) {
    try {
      box.reveal(text);
      ADD_FAILURE() << "did not throw for " << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "无法解密已保存的密钥") << text;
    }
  }
}

TEST(SecretBox, KeyFileOfWrongLengthThrows) {
  test::TempDir tmp;
  writeFileAtomic(tmp / "secret.key", "short");
  SecretBox box(tmp / "secret.key");
  // A 5-byte file is not a usable key, and protect refuses it rather than writing a fresh key over
  // it.
  EXPECT_THROW(box.protect("x"), Error);
  EXPECT_EQ(readFile(tmp / "secret.key"), "short");  // left as it was
}

TEST(Base64, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(base64Encode(plain), text);
    EXPECT_EQ(base64Decode(text), plain);
  }
  EXPECT_EQ(base64Decode("Zm8"), "fo");  // padding may be left out
}

TEST(Base64, RejectsWhatIsNotBase64) {
  // Padding, when present, must be complete: "Zg=" fails although "Zm8" without padding passes. A
  // lone "Z", characters outside the alphabet, white space, a line break and misplaced or surplus
  // '=' all throw.
  for (const char* text : {"Zm9v!", "Z", "Zg=a", "=Zg=", "Zg===", "Zm 9v", "Zm9v\n", "Zg="}) {
    EXPECT_THROW(base64Decode(text), Error) << text;
  }
}

}  // namespace
}  // namespace tavrin
