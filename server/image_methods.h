#pragma once
#include <functional>

#include "core/pipeline/image_generation.h"

namespace tavrin {

class JobPool;
class RpcRegistry;

// images.run: `readSetup` (called on the loop when the call comes) fixes the project and the
// settings the job keeps to; the job itself runs on the pool.
void registerImageMethods(RpcRegistry& rpc, const ImageServices& services, std::function<ImageSetup()> readSetup,
                          JobPool& pool);

}  // namespace tavrin
