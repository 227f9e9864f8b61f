#pragma once
#include <optional>
#include <string>

namespace platform {

// One parsed push, as the push handler gives it to the application.
class pushHandlerObject {
public:
    pushHandlerObject(std::optional<bool> type, std::optional<std::string> title, std::optional<std::string> message,
                      std::optional<std::string> pageKey, bool alert)
        : type_(type), title_(std::move(title)), message_(std::move(message)), pageKey_(std::move(pageKey)),
          alert_(alert) {}

    // True: the push leads to a page; false: it only informs.
    std::optional<bool> getPushType() const { return type_; }
    std::optional<std::string> getPushTitle() const { return title_; }
    std::optional<std::string> getPushMessage() const { return message_; }
    // Key of the portal's message page for this push.
    std::optional<std::string> getPushPageKey() const { return pageKey_; }
    // True: show an alert before acting.
    bool isShowAlert() const { return alert_; }

private:
    std::optional<bool> type_;
    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::optional<std::string> pageKey_;
    bool alert_;
};

}  // namespace platform
