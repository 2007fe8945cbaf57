/*
 * Checks that a real sound file is measured whether given as a local media URL or as a plain path,
 * and that nothing comes back for a file outside the scope, for content that is not sound, or for
 * a missing file.
 */
#include "core/timeline/source_length.h"

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

TEST(SourceLength, LocalMediaInTheAllowedFoldersIsMeasured) {
  test::TempDir allowed, elsewhere;
  FileScope scope;
  scope.addRoot(allowed.path());
  // The same sound is written in both folders, so the elsewhere case can fail only by scope, not
  // by content.
  for (const auto* dir : {&allowed, &elsewhere}) writeFileAtomic(*dir / "line 1.wav", sim::makeWav(3.2));
  writeFileAtomic(allowed / "notes.wav", "not sound");
  EXPECT_NEAR(*measureSourceLength(localMediaUrl(allowed / "line 1.wav"), scope), 3.2, 0.01);
  EXPECT_NEAR(*measureSourceLength((allowed / "line 1.wav").string(), scope), 3.2, 0.01);
  EXPECT_FALSE(measureSourceLength(localMediaUrl(elsewhere / "line 1.wav"), scope));
  EXPECT_FALSE(measureSourceLength(localMediaUrl(allowed / "notes.wav"), scope));
  EXPECT_FALSE(measureSourceLength(localMediaUrl(allowed / "missing.wav"), scope));
}

}  // namespace
}  // namespace tavrin
