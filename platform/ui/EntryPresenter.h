#pragma once
#include <limits>
#include <memory>
#include <optional>

#include "platform/PlatformExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/ViewController.h"

namespace platform {

// How an entry shows: where, how long, how big, what a touch outside does, its shadow and
// its animations.
struct PLATFORM_EXPORT EntryAttributes {
    enum class Position { Top, Center, Bottom };
    enum class OutsideTouch { PassThrough, Dismiss };

    Position position = Position::Bottom;
    // Seconds; infinity: until dismissed.
    double displayDuration = 2.0;
    double widthRatio = 1.0;   // of the screen width
    double heightRatio = 0.0;  // of the screen height; 0 sizes to the content
    OutsideTouch outsideTouch = OutsideTouch::PassThrough;
    bool absorbsTouchesOnEntry = true;
    std::optional<Color> shadowColor;
    double shadowOpacity = 0;
    double shadowRadius = 0;
    struct Animation {
        double duration = 0.3;
        std::optional<double> springDamping;
        std::optional<double> springVelocity;
    };
    Animation entrance;
    Animation exit;
    Animation popOut;

    // The stock presets: a sheet rising from the bottom, and a transient message there.
    static EntryAttributes bottomSheet();
    static EntryAttributes bottomToast();
    static constexpr double kForever = std::numeric_limits<double>::infinity();
};

// Shows one entry at a time over the key window, outside the controller chain. A second
// display replaces the first; a transient entry leaves after its duration (main queue).
class PLATFORM_EXPORT EntryPresenter {
public:
    static void display(std::shared_ptr<ViewController> content, const EntryAttributes& attributes);
    static void dismiss();
    static bool isShowing();
    static std::shared_ptr<ViewController> currentEntry();
    static std::optional<EntryAttributes> currentAttributes();
    // How many entries were displayed since the last reset.
    static int displayCount();

    // Test surface: the patient touches outside the entry. True when that dismissed it.
    static bool tapOutside();
    static void resetForTesting();
};

}  // namespace platform
