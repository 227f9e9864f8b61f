/*
 * Finds at run time whether the application's current delegate is a velmoraHttpDelegate and, if
 * so, calls it directly before returning.
 */
#include "platform/maker/MakerResponses.h"

#include <memory>

#include "platform/maker/BridgeProtocols.h"
#include "platform/ui/Application.h"

namespace platform {

bool deliverMakerResponse(const std::string& reqType, const Json& response) {
    auto delegate = std::dynamic_pointer_cast<velmoraHttpDelegate>(Application::shared().delegate());
    if (!delegate) return false;
    delegate->httpResponseWithReqType(reqType, response);
    return true;
}

}  // namespace platform
