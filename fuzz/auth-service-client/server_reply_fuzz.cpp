// A server reply body, read as the phases read it: bounded JSON, then every reply model.
// An imported reply exports to a dictionary that imports again to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth-service-client/messages/PembloProMessages.h"
#include "auth-service-client/util/JsonText.h"

namespace {

template <class Model>
void roundTrip(const platform::Json& reply) {
    auto model = Model::fromDictionary(reply);
    if (!model) return;
    auto again = Model::fromDictionary(model->toDictionary());
    if (!again || again->toDictionary() != model->toDictionary()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto reply = pemblo::parseOutsideJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply) return 0;
    roundTrip<pemblo::PembloProRegReqRes>(*reply);
    roundTrip<pemblo::PembloProAuthReqRes>(*reply);
    roundTrip<pemblo::PembloProDeregReqRes>(*reply);
    roundTrip<pemblo::PembloProRegResRes>(*reply);
    roundTrip<pemblo::PembloProAuthResRes>(*reply);
    roundTrip<pemblo::PembloProDeregResRes>(*reply);
    if (auto auth = pemblo::PembloProAuthResRes::fromDictionary(*reply)) (void)auth->ssoToken();
    return 0;
}
