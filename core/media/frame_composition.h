#pragma once
// The reference pictures of a shot's frame request: the character layer, the scene scaled for
// sending, and the layout that puts the layer into the scene. Everything here is pure work on
// decoded pictures; run it on the job pool.
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "core/media/encoded_image.h"
#include "core/media/picture.h"

namespace tavrin {

class JobPool;
class PictureLoader;

inline constexpr int kMaxSentWidth = 1024;

// The character layer: a transparent width × height canvas with the characters standing on
// its bottom edge, each 0.9 of the canvas height, picture i of n centred at (i + 1) / (n + 1)
// of the width, later ones over earlier ones. Near-white pixels (red, green and blue all above
// 240) are left out of every drawn picture, so a character's white background neither shows
// nor hides the character drawn before it. No pictures give a fully transparent canvas.
Picture mergeCharactersOnly(const std::vector<Picture>& pictures, int width = 1024, int height = 1024);

// The scene with the character layer drawn on it: the layer 0.9 of the scene's height, centred
// across, its bottom at 0.95 of the height; the result has the scene's size. Without a scene
// the layer comes back, without a layer the scene; if composing fails, the scene.
std::optional<Picture> composeLayout(const std::optional<Picture>& scene, const std::optional<Picture>& layer);

// A picture as PNG, scaled down to maxWidth when wider (proportions kept).
EncodedImage toPngDataUrl(const Picture& picture, int maxWidth = kMaxSentWidth);
// The same for a picture in any form; a data: address comes back unchanged, unscaled.
EncodedImage toPngDataUrl(const nlohmann::json& source, PictureLoader& loader, int maxWidth = kMaxSentWidth);

// What a frame request sends, made side by side on the pool.
struct FramePictureRequest {
  std::vector<Picture> characters;  // each chosen character's picture, in order
  std::optional<Picture> scene;
  bool eachCharacter = false;  // also send every character's picture alone
  bool layout = false;         // compose the layout (when there is a scene)
};

struct FramePictures {
  EncodedImage characterLayer;
  std::vector<EncodedImage> characters;  // when asked for, in the request's order
  std::optional<EncodedImage> scene;     // at most kMaxSentWidth wide
  std::optional<EncodedImage> layout;    // the scaled scene with the layer drawn on it
};

FramePictures composeFramePictures(const FramePictureRequest& request, JobPool* pool);

}  // namespace tavrin
