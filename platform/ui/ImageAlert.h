#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

// The image alert presenter: a title, a message, an image drawn with alignment insets and
// styled action buttons. One is shown at a time; an action closes it and then runs.
class PLATFORM_EXPORT ImageAlert : public std::enable_shared_from_this<ImageAlert> {
public:
    struct Action {
        std::string title;
        std::optional<Color> backgroundColor;
        std::optional<Color> titleColor;
        std::function<void()> handler;
    };

    static std::shared_ptr<ImageAlert> make(std::string title, std::string message, std::string imageName,
                                            EdgeInsets imageInsets);

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const std::string& imageName() const { return imageName_; }
    EdgeInsets imageInsets() const { return insets_; }
    // The text colour of the message label.
    std::optional<Color> messageColor;
    void addAction(Action action) { actions_.push_back(std::move(action)); }
    const std::vector<Action>& actions() const { return actions_; }

    void show(bool animated);
    bool isShown() const;
    bool shownAnimated() const { return animated_; }
    // Test surface: the patient taps the action with that title.
    bool tapAction(const std::string& title);

    static std::shared_ptr<ImageAlert> shown();
    static void resetForTesting();

private:
    std::string title_, message_, imageName_;
    EdgeInsets insets_;
    std::vector<Action> actions_;
    bool animated_ = false;
};

}  // namespace platform
