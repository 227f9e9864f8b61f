#pragma once
// The engine's name for the one bound of the lines a page causes (platform/web/PageLines.h),
// which the application's lines pass as well.
#include "platform/web/PageLines.h"

namespace platform::webkitgtk {

using ::platform::PageLines;
using ::platform::ViewLines;

}  // namespace platform::webkitgtk
