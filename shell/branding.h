#pragma once
// Puts the application configuration on the desktop window: the title from `app_name`, the
// icon from a `window_icon` web address. Icons given as local paths ("/logo.png") stay the
// window's own.
#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"

namespace tavrin {

class JobPool;
class WindowHost;

// Call on the loop after every change of the configuration. The icon is downloaded on the job
// pool; the window must outlive the jobs. Failures are logged, never thrown.
void applyBrandingToWindow(const nlohmann::json& config, WindowHost& window, JobPool& jobs,
                           const CancelToken& cancel = {});

}  // namespace tavrin
