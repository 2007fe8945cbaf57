/*
 * Holds the genre table in one function-local static, built on its first use, and finds a genre's
 * prompt by a linear search in table order.
 */
#include "core/project/style_presets.h"

namespace tavrin {

const std::vector<StylePreset>& stylePresets() {
  static const std::vector<StylePreset> presets = {
      {"anime", "动漫动画",
       "动漫风格，吉卜力画风，精美作画，二次元，高饱和度，清晰线条，梦幻氛围，杰作，最佳画质"},
      {"realistic", "写实电影",
       "电影级摄影，写实风格，大师级构图，8k分辨率，超高细节，完美光影，真实质感，杰作，最佳画质"},
      {"3d", "3D电影",
       "3D渲染，皮克斯风格，C4D，OC渲染，8k分辨率，盲盒质感，软光照，Q版，杰作，最佳画质"},
      {"cyberpunk", "赛博朋克",
       "赛博朋克，霓虹灯光，未来城市，高科技，机械感，雨夜，强对比度，杰作，最佳画质"},
      {"ink", "水墨国风",
       "中国水墨画，传统国画，写意，水彩风格，古风意境，留白，墨韵，杰作，最佳画质"},
  };
  return presets;
}

std::string presetStylePrompt(const std::string& id) {
  for (const auto& p : stylePresets())
    if (p.id == id) return p.prompt;
  // Any id not in the table gives an empty prompt.
  return "";
}

}  // namespace tavrin
