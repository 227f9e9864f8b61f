#pragma once
#include <memory>
#include <string>

#include "auth-service-client/messages/PembloProMessages.h"

namespace pemblo {

// Fills the six request bodies from the running operation (PembloSharedData). Values taken
// from the received parameters are never missing (an absent one is ""); values from
// elsewhere are null when absent.
class PembloProObj {
public:
    // [{"type": type, "value": value}]
    static Json assertions(const std::string& type, const Json& value);
    static std::shared_ptr<PembloProRegReqReq> regReqReq();
    static std::shared_ptr<PembloProRegResReq> regResReq(const std::shared_ptr<PembloProRegReqRes>& reply,
                                                         const Json& unused = nullptr);
    static std::shared_ptr<PembloProAuthReqReq> authReqReq();
    static std::shared_ptr<PembloProAuthResReq> authResReq(const std::shared_ptr<PembloProAuthReqRes>& reply,
                                                           const Json& message = nullptr, const Json& password = nullptr);
    static std::shared_ptr<PembloProDeregReqReq> deregReqReq();
    static std::shared_ptr<PembloProDeregResReq> deregResReq(const std::shared_ptr<PembloProDeregReqRes>& reply,
                                                             const Json& message = nullptr,
                                                             const Json& password = nullptr);
    // n identical {"type": "UAF", "value": fidoMessage}, n the size of the first policy
    // alternative (0 without one).
    static Json responseAssertions(const std::optional<Json>& pembloPolicy, const std::optional<Json>& fidoMessage);
};

}  // namespace pemblo
