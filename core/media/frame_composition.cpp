/*
 * Builds a frame's reference pictures from decoded pictures. placeCharacters works out each
 * character's rectangle and scales it, and mergeCharacters draws the results onto one transparent
 * layer. composeLayout puts that layer into a scene, and the toPngDataUrl overloads encode
 * pictures for sending. composeFramePictures runs the work in two rounds on the pool: first the
 * layer, together with every task that does not need it, then the encodings that do need it. The
 * tasks write into locals by reference, so each round's runSideBySide call must finish before
 * those locals are read.
 */
#include "core/media/frame_composition.h"

#include <fmt/format.h>

#include <cstring>
#include <exception>
#include <functional>

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/media/picture_decoder.h"
#include "core/media/picture_drawing.h"
#include "core/media/picture_loader.h"
#include "core/media/png_encoder.h"

namespace tavrin {

namespace {

// rect is the snapped place on the layer; drawn stays empty when the rectangle has no area.
struct PlacedCharacter {
  PixelRect rect;
  Picture drawn;
};

// Each character scaled to its place on the layer, side by side with `alongside` (other work
// of the same job that does not need the layer, run in the same round so the job waits once).
std::vector<PlacedCharacter> placeCharacters(const std::vector<Picture>& pictures, int width, int height,
                                             JobPool* pool, std::vector<std::function<void()>> alongside) {
  const size_t n = pictures.size();
  std::vector<PlacedCharacter> placed(n);
  std::vector<std::function<void()>> tasks = std::move(alongside);
  for (size_t i = 0; i < n; ++i) {
    const Picture& picture = pictures[i];
    // The throw happens before runSideBySide, so none of the alongside tasks run in that case.
    if (picture.empty()) throw Error("No picture to draw");
    const double h = 0.9 * height;
    const double w = picture.width() * h / picture.height();
    // For 3 pictures of 200×1280 on a 1024 canvas: h = 921.6, w = 144, and picture 0 is centred at
    // 256, so x = 184 and y = 102.4.
    const double x = static_cast<double>(width) / (n + 1) * (i + 1) - w / 2;
    const double y = height - h;
    placed[i].rect = snapToPixels(x, y, w, h);
    // A rectangle with no area gets no task, so its drawn picture stays empty and is skipped when
    // drawing.
    if (placed[i].rect.width <= 0 || placed[i].rect.height <= 0) continue;
    // Holds references to picture and placed; placed is never resized after this point, and both
    // must stay alive until runSideBySide returns.
    tasks.push_back([&picture, &placed, i] {
      placed[i].drawn = resized(picture, placed[i].rect.width, placed[i].rect.height);
    });
  }
  runSideBySide(pool, std::move(tasks));
  return placed;
}

Picture mergeCharacters(const std::vector<Picture>& pictures, int width, int height, JobPool* pool,
                        std::vector<std::function<void()>> alongside = {}) {
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw Error(fmt::format("Invalid canvas size {}×{}", width, height));
  // The alongside tasks still run, so a request with no characters still gets its scene and other
  // files.
  if (pictures.empty()) {
    log::info("[mergeCharactersOnly] 无角色，生成透明空白图");
    runSideBySide(pool, std::move(alongside));
    return Canvas(width, height, 4).finish();
  }
  log::info(fmt::format("[mergeCharactersOnly] 开始合并 {} 个角色...", pictures.size()));
  try {
    Canvas layer(width, height, 4);
    // Drawn in index order, so later characters lie over earlier ones.
    for (const PlacedCharacter& c : placeCharacters(pictures, width, height, pool, std::move(alongside)))
      if (!c.drawn.empty()) drawOver(layer, c.drawn, c.rect.left, c.rect.top, WhiteBackground::remove);
    log::info("[mergeCharactersOnly] 已应用自动去白底滤镜");
    return layer.finish();
  } catch (const std::exception& e) {
    log::error(std::string("[mergeCharactersOnly] 合并失败: ") + e.what());
    throw;
  }
}

}  // namespace

Picture mergeCharactersOnly(const std::vector<Picture>& pictures, int width, int height) {
  return mergeCharacters(pictures, width, height, nullptr);
}

std::optional<Picture> composeLayout(const std::optional<Picture>& scene, const std::optional<Picture>& layer) {
  if (!scene || scene->empty()) return layer;
  if (!layer || layer->empty()) return scene;
  try {
    Canvas out(scene->width(), scene->height(), scene->channels());
    std::memcpy(out.row(0), scene->pixels(), scene->byteSize());
    const double h = 0.9 * scene->height();
    const double w = layer->width() * h / layer->height();
    // For a 1024×576 scene: h = w = 518.4, x = (1024 − 518.4) / 2 = 252.8, y = 547.2 − 518.4 =
    // 28.8.
    const PixelRect rect = snapToPixels((scene->width() - w) / 2, 0.95 * scene->height() - h, w, h);
    if (rect.width > 0 && rect.height > 0)
      drawOver(out, resized(*layer, rect.width, rect.height), rect.left, rect.top);
    return out.finish();
  } catch (const std::exception& e) {
    log::error(std::string("合成场景和角色失败: ") + e.what());
    return scene;
  }
}

EncodedImage toPngDataUrl(const Picture& picture, int maxWidth) {
  return EncodedImage::fromPng(encodePng(scaledToWidth(picture, maxWidth)));
}

EncodedImage toPngDataUrl(const nlohmann::json& source, PictureLoader& loader, int maxWidth) {
  if (source.is_string()) {
    const std::string& text = source.get_ref<const std::string&>();
    // A data: string is only checked, not decoded, scaled or re-encoded; every other form goes
    // through the loader and is scaled.
    if (text.rfind("data:", 0) == 0) return EncodedImage::fromDataUrl(text);
  }
  return toPngDataUrl(loader.load(source), maxWidth);
}

FramePictures composeFramePictures(const FramePictureRequest& request, JobPool* pool) {
  FramePictures out;
  std::optional<Picture> scene;
  // First round: the characters scaled onto the layer, and beside them everything that does not
  // need the layer (the scene scaled and written, each character written alone), longest first.
  std::vector<std::function<void()>> alongside;
  if (request.scene) {
    alongside.push_back([&] {
      scene = scaledToWidth(*request.scene, kMaxSentWidth);
      out.scene = EncodedImage::fromPng(encodePng(*scene));
    });
  }
  if (request.eachCharacter) {
    // Sized before any task runs, so each task writes its own slot without the vector
    // reallocating.
    out.characters.resize(request.characters.size());
    for (size_t i = 0; i < request.characters.size(); ++i)
      alongside.push_back([&, i] { out.characters[i] = toPngDataUrl(request.characters[i]); });
  }
  // The layer is always 1024×1024, and the alongside tasks run in the same round.
  const Picture layer = mergeCharacters(request.characters, 1024, 1024, pool, std::move(alongside));

  // Second round: the files that need the layer.
  std::vector<std::function<void()>> encode;
  // scene is set only by the first-round task, which exists only when the request has a scene.
  if (scene && request.layout)
    encode.push_back([&] { out.layout = EncodedImage::fromPng(encodePng(*composeLayout(scene, layer))); });
  encode.push_back([&] { out.characterLayer = EncodedImage::fromPng(encodePng(layer)); });
  runSideBySide(pool, std::move(encode));
  return out;
}

}  // namespace tavrin
