/*
 * Draws images at new sizes and dresses a navigation bar's back button. The three image functions
 * describe one fill or stretched image over a rectangle from the origin and let Image::drawn
 * render it at the scale they pass. A null source image or a failed drawing gives null.
 */
#include "app/Shared/ImageExtensions.h"

#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Device.h"

namespace app {

std::shared_ptr<platform::Image> solidImage(platform::Color color, platform::Size size) {
    platform::Image::Drawing fill;
    fill.fill = color;
    fill.rect = platform::Rect(platform::Point{0, 0}, size);
    auto drawn = platform::Image::drawn(size, platform::Screen::main().scale(), {fill});
    if (!drawn) return nullptr;
    // A 10 by 10 request on a scale-3 screen is drawn as 30 by 30 pixels, which at scale 1 count
    // as 30 by 30 points.
    return drawn->withScale(1);
}

std::shared_ptr<platform::Image> resized(const std::shared_ptr<platform::Image>& image, platform::Size size) {
    if (!image) return nullptr;
    if (image->size() == size) return image;
    platform::Image::Drawing stretch;
    stretch.image = image;
    stretch.rect = platform::Rect(platform::Point{0, 0}, size);
    return platform::Image::drawn(size, platform::Screen::main().scale(), {stretch});
}

std::shared_ptr<platform::Image> scaled(const std::shared_ptr<platform::Image>& image, double width) {
    if (!image || image->size().width <= 0) return nullptr;
    // A 200 by 100 image at width 50 becomes 50 by 25 (50 / 200 * 100); the check above rules out
    // dividing by a zero width.
    const platform::Size size{width, width / image->size().width * image->size().height};
    platform::Image::Drawing draw;
    draw.image = image;
    draw.rect = platform::Rect(platform::Point{0, 0}, size);
    return platform::Image::drawn(size, 1, {draw});
}

void applyBackButtonImage(platform::ViewController& controller) {
    auto navigation = controller.navigationController();
    if (!navigation) return;
    std::shared_ptr<platform::Image> image;
    if (auto named = platform::Image::named("backButton"))
        image = named->withRenderingMode(platform::Image::RenderingMode::AlwaysOriginal);
    auto bar = navigation->navigationBar();
    bar->backIndicatorImage = image;
    bar->backIndicatorTransitionMaskImage = image;
    if (auto* item = bar->topItem()) item->title = "";
}

}  // namespace app
