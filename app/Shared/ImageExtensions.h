#pragma once
#include <memory>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace app {

// An image filled with the colour, drawn at the screen's scale and handed back at scale 1:
// its size in points is the requested size times the screen scale. None for an empty size.
std::shared_ptr<platform::Image> solidImage(platform::Color color, platform::Size size);

// The image stretched to the size at the screen's scale; the very same image when it
// already has that size. None when nothing can be drawn (an empty size).
std::shared_ptr<platform::Image> resized(const std::shared_ptr<platform::Image>& image, platform::Size size);

// The image at the width with its proportions kept, at scale 1. None for an image without
// width or a width that draws nothing.
std::shared_ptr<platform::Image> scaled(const std::shared_ptr<platform::Image>& image, double width);

// The "backButton" image in its own colours as the navigation bar's back indicator, and no
// back-button text; nothing changes for a controller outside a navigation controller.
void applyBackButtonImage(platform::ViewController& controller);

}  // namespace app
