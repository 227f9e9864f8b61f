// Text drawn into images with cairo's text interface (fontconfig picks the face).
#include "platform/ui/TextImage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/foundation/Log.h"

namespace platform {

namespace {

// Limit for each side in pixels, after scaling: 2000 points at scale 3 would be 6000 pixels and
// gives no image.
constexpr int kMaxTextImageSide = 4096;

// cairo hands over the PNG in successive pieces, so each call appends to the Bytes behind closure.
cairo_status_t appendTextImageBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Whether the face selected on the context maps the text to real glyphs (none is .notdef).
bool textImageFaceCovers(cairo_t* cr, const char* utf8) {
    // Starting from null makes cairo allocate the glyph array, which cairo_glyph_free releases
    // below. The scaled font is borrowed from the context and must not be destroyed here.
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    if (cairo_scaled_font_text_to_glyphs(scaled, 0, 0, utf8, -1, &glyphs, &count, nullptr, nullptr, nullptr) !=
        CAIRO_STATUS_SUCCESS)
        return false;
    // Text that yields no glyphs counts as not covered, and a single missing glyph fails the whole
    // text.
    bool covered = count > 0;
    for (int i = 0; i < count; ++i)
        if (glyphs[i].index == 0) covered = false;
    cairo_glyph_free(glyphs);
    return covered;
}

bool checkKoreanFont() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, kTextImageFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    // cairo reports no error when fontconfig substitutes another face for a missing family, so the
    // glyph test is what decides.
    const bool covered = cairo_status(cr) == CAIRO_STATUS_SUCCESS && textImageFaceCovers(cr, "한글");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return covered;
}

}  // namespace

bool textImageHasKoreanFont() {
    static std::once_flag once;
    static bool available = false;
    // Concurrent first callers wait for one probe. The answer then holds for the life of the
    // process, even if fonts are installed meanwhile.
    std::call_once(once, [] {
        available = checkKoreanFont();
        if (!available) {
            logWarning("TextImage", std::string("the font ") + kTextImageFamily +
                                          " is missing: Korean text draws as empty boxes (install fonts-noto-cjk)");
        }
    });
    return available;
}

std::shared_ptr<Image> drawTextImage(const std::string& text, const Font& font, const Color& color, Size size,
                                     double scale) {
    if (scale <= 0) scale = 1;
    // Rounded up so that a partial pixel is kept: 10.2 points at scale 2 is 20.4, hence 21 pixels.
    const int width = static_cast<int>(std::ceil(size.width * scale));
    const int height = static_cast<int>(std::ceil(size.height * scale));
    if (width <= 0 || height <= 0 || width > kMaxTextImageSide || height > kMaxTextImageSide) return nullptr;

    const bool korean = textImageHasKoreanFont();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // cairo returns an error surface rather than null on failure, and it is released like a
        // normal one.
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // From here on coordinates and font sizes are in points; the context turns them into pixels.
    cairo_scale(cr, scale, scale);
    cairo_select_font_face(cr, korean ? kTextImageFamily : "sans-serif",
                           font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    double pointSize = font.pointSize > 0 ? font.pointSize : 17;
    cairo_set_font_size(cr, pointSize);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Advance grows roughly in proportion to the font size, so one correction is enough: 120
    // points of text in a width of 100 takes size 17 to about 14.2. The extents are then measured
    // again because the centring below uses them.
    if (extents.x_advance > size.width && extents.x_advance > 0) {
        pointSize *= size.width / extents.x_advance;
        cairo_set_font_size(cr, pointSize);
        cairo_text_extents(cr, text.c_str(), &extents);
    }
    cairo_font_extents_t fontExtents;
    cairo_font_extents(cr, &fontExtents);
    const double x = (size.width - extents.x_advance) / 2;
    // Centres the ascent plus descent box, then moves down by the ascent. With height 20, ascent
    // 12 and descent 4, the baseline is 2 + 12 = 14.
    const double baseline = (size.height - (fontExtents.ascent + fontExtents.descent)) / 2 + fontExtents.ascent;
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    cairo_surface_flush(surface);

    Bytes png;
    const bool written = cairo_surface_write_to_png_stream(surface, appendTextImageBytes, &png) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!written) return nullptr;
    // The same scale goes along with the PNG because its pixel counts are the point size
    // multiplied by it.
    auto image = Image::fromData(png, scale);
    return image ? image->asText() : nullptr;
}

}  // namespace platform
