#pragma once
#include <memory>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"

namespace platform {

// A timed toast: a title and a message shown over the key window for some seconds at a
// position ("bottom", "top" or "center"; anything else is the bottom), hosted by the entry
// presenter as its transient entry. A new toast replaces the one on show.
class PLATFORM_EXPORT Toast : public ViewController {
public:
    static std::shared_ptr<Toast> show(const std::string& title, const std::string& message, double seconds,
                                       const std::string& position = "bottom");
    Toast(std::string title, std::string message);

    const std::string& toastTitle() const { return title_; }
    const std::string& message() const { return message_; }
    // The toast on show; none once it left.
    static std::shared_ptr<Toast> current();

    void loadView() override;
    std::shared_ptr<Label> titleLabel;
    std::shared_ptr<Label> messageLabel;

private:
    std::string title_;
    std::string message_;
};

}  // namespace platform
