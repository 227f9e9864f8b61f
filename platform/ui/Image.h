#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

// An image as far as the interface measures it: a size in points, a scale, where it came
// from, and for images made by drawing, what was drawn where. No pixels are composed.
class PLATFORM_EXPORT Image {
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

    // What a solid fill covers: the whole rectangle, or a map pin standing in it (a round
    // head the rectangle's width across, narrowing to a point at the bottom centre).
    enum class FillShape { Rectangle, Pin };

    // One step of a drawing: another image, or a solid fill, into a rectangle (points).
    struct Drawing {
        std::shared_ptr<const Image> image;
        std::optional<Color> fill;
        Rect rect;
        // Clockwise turn in radians about the rectangle's centre, applied after placing.
        double rotation = 0;
        FillShape shape = FillShape::Rectangle;
    };

    // Images registered by name first, then "<name>.png", "<name>@2x.png" or "<name>@3x.png"
    // in the main bundle's resources. None when missing or when the file is not a PNG.
    static std::shared_ptr<Image> named(const std::string& name);
    static void registerNamed(const std::string& name, std::shared_ptr<Image> image);
    static void resetForTesting();

    // None unless the bytes are a well-formed PNG (signature, IHDR first, chunk checksums,
    // IDAT data that inflates to the size IHDR announces, IEND last) or a JPEG that decodes;
    // a JPEG is kept as the PNG of its pixels.
    static std::shared_ptr<Image> fromData(const Bytes& data, double scale = 1);
    // An image of the given size in points made by the drawings, in order.
    static std::shared_ptr<Image> drawn(Size pointSize, double scale, std::vector<Drawing> drawings);
    // A blank image of a size, for tests that only need something measurable.
    static std::shared_ptr<Image> blank(Size pointSize, double scale = 1, std::string name = "");

    const std::string& name() const { return name_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }
    Size pixelSize() const { return Size{size_.width * scale_, size_.height * scale_}; }
    RenderingMode renderingMode() const { return renderingMode_; }
    const std::vector<Drawing>& drawings() const { return drawings_; }

    // The PNG this image was read from (a JPEG's pixels as PNG); none for drawn images.
    std::optional<Bytes> pngData() const { return png_; }

    std::shared_ptr<Image> withScale(double scale) const;
    // Whether the image is written text (drawTextImage): a map draws such markers, its place
    // labels, above its lines and pins.
    bool isText() const { return text_; }
    std::shared_ptr<Image> asText() const;
    std::shared_ptr<Image> withRenderingMode(RenderingMode mode) const;
    // A copy that stretches only between the insets (points) when drawn larger: the corners
    // keep their size, as a button's rounded background does.
    std::shared_ptr<Image> resizableImageWithCapInsets(EdgeInsets capInsets) const;
    // Zero for an image that stretches whole.
    EdgeInsets capInsets() const { return capInsets_; }
    bool isResizable() const { return resizable_; }

    // Reads width and height from a well-formed PNG (see fromData).
    static std::optional<Size> pngPixelSize(const Bytes& data);

private:
    std::string name_;
    Size size_;
    double scale_ = 1;
    RenderingMode renderingMode_ = RenderingMode::Automatic;
    std::optional<Bytes> png_;
    std::vector<Drawing> drawings_;
    EdgeInsets capInsets_;
    bool resizable_ = false;
    bool text_ = false;
};

}  // namespace platform
