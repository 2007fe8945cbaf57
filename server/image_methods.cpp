/*
 * Registers images.run: the required request object and the setup are taken on the calling thread,
 * then a pool job runs the generation with the reply's cancel token and answers with imageUrl,
 * resourceId and, when set, seed, or with the thrown error.
 */
#include "server/image_methods.h"

#include "core/base/job_pool.h"
#include "server/rpc.h"

namespace tavrin {

void registerImageMethods(RpcRegistry& rpc, const ImageServices& services, std::function<ImageSetup()> readSetup,
                          JobPool& pool) {
  rpc.add("images.run", [&services, readSetup = std::move(readSetup), &pool](const json& p, RpcReply reply) {
    json request = requireObject(p, "request");
    ImageSetup setup = readSetup();
    pool.post([&services, request = std::move(request), setup = std::move(setup), reply]() mutable {
      try {
        const ImageResult result = runImageGeneration(request, ImageJobContext{services, std::move(setup), reply.token(), {}});
        json answer = {{"imageUrl", result.imageUrl}, {"resourceId", result.resourceId}};
        if (result.seed) answer["seed"] = *result.seed;
        reply.result(std::move(answer));
      } catch (const std::exception& e) {
        reply.fail(e);
      }
    });
  });
}

}  // namespace tavrin
