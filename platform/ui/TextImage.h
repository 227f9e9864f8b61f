#pragma once
#include <memory>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform {

// Text drawn into an image, as a label draws itself into a bitmap. The image's size is the
// one given (the layout decides it with TextMeasure's rule); the glyphs are drawn with cairo
// in the Korean-capable font kTextImageFamily (Debian fonts-noto-cjk), centred, on a clear
// background, shrunk when the font's own width exceeds the size. Without that font the
// default sans font draws what it can and a warning is logged once. None for an empty size
// or when nothing can be drawn.
inline constexpr const char kTextImageFamily[] = "Noto Sans CJK KR";
PLATFORM_EXPORT
std::shared_ptr<Image> drawTextImage(const std::string& text, const Font& font, const Color& color, Size size,
                                     double scale);
// Whether kTextImageFamily has the glyphs of Hangul (checked once).
PLATFORM_EXPORT bool textImageHasKoreanFont();

}  // namespace platform
