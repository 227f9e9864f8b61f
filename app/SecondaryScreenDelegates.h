#pragma once
#include <string>

#include "platform/foundation/Json.h"
#include "platform/web/WebTypes.h"

namespace app {

// What the popup web view reports to the controller that opened it. Every operation is
// optional.
class extraDelegate {
public:
    virtual ~extraDelegate() = default;
    virtual void closeAction(const std::string& /*strUrl*/) {}
    virtual void closePopupAction(const std::string& /*callbackFn*/, const platform::Json& /*callbackArgs*/) {}
    virtual void extraWebviewError(const platform::WebError& /*error*/) {}
};

// What the sign-in web view reports to the controller that opened it.
class signinDelegate {
public:
    virtual ~signinDelegate() = default;
    virtual void closeAction2(const std::string& /*strUrl*/) {}
    virtual void closePopupAction2(const std::string& /*callbackFn*/, const platform::Json& /*callbackArgs*/) {}
    virtual void extraWebviewError2(const platform::WebError& /*error*/) {}
};

// The error screen's choice: "RequestRetry" or "DefaultRetry".
class velmoraErrorDelegate {
public:
    virtual ~velmoraErrorDelegate() = default;
    virtual void retryWebviewUrlWithType(const std::string& /*retryType*/) {}
};

}  // namespace app
