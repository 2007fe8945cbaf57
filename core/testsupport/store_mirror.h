#pragma once
// Follows a store through the patches it publishes: after each one the patched copy must equal
// the store's snapshot, so every action publishes exactly what it changed.
#include <gtest/gtest.h>

#include <functional>

#include "core/persistence/store.h"

namespace tavrin::test {

// `mirror` starts as the snapshot; `also` (may be empty) sees every patch after the check.
inline void followPatches(Store& store, json& mirror,
                          std::function<void(const StorePatch&)> also = {}) {
  mirror = store.snapshot();
  store.listen([&store, &mirror, also = std::move(also)](const StorePatch& p) {
    mirror = mirror.patch(p.ops);
    EXPECT_EQ(mirror, store.snapshot()) << p.ops.dump();
    if (also) also(p);
  });
}

}  // namespace tavrin::test
