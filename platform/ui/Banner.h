#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"

namespace platform {

// The banner notification view: a title and a message sliding in at the top of the screen
// for a while, over whatever is shown, outside the controller chain. One banner at a time:
// showing another hides the one on screen. It hides itself on the clock.
class PLATFORM_EXPORT NotificationBanner : public std::enable_shared_from_this<NotificationBanner> {
public:
    enum class Style { Danger = 0, Info, Success, Warning };
    static constexpr double kDefaultDuration = 5.0;

    static std::shared_ptr<NotificationBanner> make(std::string title, std::string message,
                                                    Style style = Style::Danger);

    // On the main thread. Hides after `duration` seconds of the clock.
    void show(double duration = kDefaultDuration);
    void dismiss();
    bool isDisplaying() const { return displaying_; }
    // The banner's tap action (none: a tap only hides it). Test surface: tap().
    void setOnTap(std::function<void()> action) { onTap_ = std::move(action); }
    bool tap();

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    Style style() const { return style_; }

    // The banner on screen, if any; the latest banners shown since the last reset (kShownKept,
    // kShownBytes of their texts), oldest first.
    static constexpr size_t kShownKept = 64;
    static constexpr size_t kShownBytes = 256 * 1024;
    static std::shared_ptr<NotificationBanner> current();
    static std::vector<std::shared_ptr<NotificationBanner>> shownBanners();
    // Told about each banner as it shows, on the main thread.
    using Observer = std::function<void(const NotificationBanner&)>;
    static void setShowObserver(Observer observer);
    static void resetForTesting();

private:
    NotificationBanner(std::string title, std::string message, Style style)
        : title_(std::move(title)), message_(std::move(message)), style_(style) {}

    std::string title_;
    std::string message_;
    Style style_;
    bool displaying_ = false;
    uint64_t showing_ = 0;
    std::function<void()> onTap_;
};

}  // namespace platform
