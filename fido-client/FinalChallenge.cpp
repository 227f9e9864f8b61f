/*
 * Builds the final challenge: the values go from a builder into a params object, which is written
 * as JSON and then base64url-encoded. finalChallengeText runs the whole chain and returns none
 * when a step fails, leaving the answer to its caller.
 */
#include "fido-client/FinalChallenge.h"

#include "fido-client/Base64Url.h"
#include "fido-client/UafJson.h"
#include "platform/foundation/Url.h"

namespace fidoclient {

std::shared_ptr<ZOR_FIDO_FinalChallengeParamBuilder> ZOR_FIDO_FinalChallengeParams::newBuilder(
    std::optional<std::string> appID, std::optional<std::string> challenge, std::optional<std::string> facetID,
    std::optional<Json> channelBinding) {
    auto builder = std::make_shared<ZOR_FIDO_FinalChallengeParamBuilder>();
    builder->setMAppDI(std::move(appID));
    builder->setMChallenge(std::move(challenge));
    builder->setMFacetID(std::move(facetID));
    builder->setMChannelBinding(std::move(channelBinding));
    return builder;
}

std::optional<std::string> ZOR_FIDO_FinalChallengeParams::toJson() const {
    // A missing field yields none instead of JSON with a gap. An empty string or an empty object
    // counts as present.
    if (!mAppID_ || !mChallenge_ || !mFacetID_ || !mChannelBinding_) return std::nullopt;
    return ZOR_FIDO_JsonBuilder::build(Json{{"appID", *mAppID_},
                                            {"challenge", *mChallenge_},
                                            {"facetID", *mFacetID_},
                                            {"channelBinding", *mChannelBinding_}});
}

std::shared_ptr<ZOR_FIDO_Message> ZOR_FIDO_FinalChallengeParamBuilder::build(const ZOR_FIDO_Builder& fields) const {
    // The values are taken from the argument, not from this builder, so a caller passes the
    // builder to itself. A builder of another kind gives null.
    const auto* source = dynamic_cast<const ZOR_FIDO_FinalChallengeParamBuilder*>(&fields);
    if (!source) return nullptr;
    auto params = std::make_shared<ZOR_FIDO_FinalChallengeParams>();
    params->setMAppID(source->mAppDI());
    params->setMChallenge(source->mChallenge());
    params->setMFacetID(source->mFacetID());
    params->setMChannelBinding(source->mChannelBinding());
    params->validate();
    return params;
}

std::optional<std::string> finalChallengeText(const std::optional<std::string>& appID,
                                              const std::optional<std::string>& challenge,
                                              const std::optional<std::string>& facetID) {
    // Checked first, because the UTF-8 loop below dereferences the three values.
    if (!appID || !challenge || !facetID) return std::nullopt;
    // Text that is not UTF-8 cannot be written; refusing it here keeps the JSON writer from
    // sending an answer of its own for a request that gets one from the caller.
    for (const auto* value : {&*appID, &*challenge, &*facetID}) {
        if (!platform::isValidUtf8(*value)) return std::nullopt;
    }
    // The channel binding is an empty object rather than none, since toJson refuses a missing one;
    // it is written as "channelBinding":{}.
    auto builder = ZOR_FIDO_FinalChallengeParams::newBuilder(appID, challenge, facetID, Json::object());
    auto params = std::dynamic_pointer_cast<ZOR_FIDO_FinalChallengeParams>(builder->build(*builder));
    if (!params) return std::nullopt;
    auto text = params->toJson();
    if (!text) return std::nullopt;
    return base64UrlEncodeText(*text);
}

}  // namespace fidoclient
