#pragma once
// The project half of a storyboard context, read from the project store: the projects'
// chapters and covers. The asset and generator members are the caller's to fill.
#include "core/pipeline/storyboard_store.h"

namespace tavrin {

class StoryStore;

// `stories` must outlive the context.
void useProjectStore(StoryboardContext& context, StoryStore& stories);

}  // namespace tavrin
