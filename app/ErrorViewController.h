#pragma once
#include <memory>
#include <optional>

#include "app/SecondaryScreenDelegates.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebTypes.h"

namespace app {

// The network error screen: shows why a page could not be shown and offers to repeat the
// request or to go back to the portal's login page. The presenting controller decides what
// either choice means; the screen only reports it and closes.
class ErrorViewController : public platform::ViewController {
public:
    ErrorViewController();

    std::weak_ptr<platform::Button> retryBtn;
    std::weak_ptr<platform::Button> retryDefaultBtn;
    std::weak_ptr<platform::TextField> errorDescTxt;
    // Held strongly: the presenting controller stays alive while the screen shows.
    std::shared_ptr<velmoraErrorDelegate> deleage;
    std::optional<platform::WebError> error;
    std::shared_ptr<platform::VelmoraLogger> velmoraLog;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void check();
    void actionRetryRequestUrl();
    void actionRetryDefaultUrl();

private:
    // The kind of controller shown over the key window's root, when it is one the screen knows.
    static std::optional<std::string> presentedKind();
};

}  // namespace app
