#pragma once
#include <memory>
#include <optional>
#include <string>

#include "fido-client/UafMessages.h"

// The final challenge parameters: what the authenticator signs over (hashed by the ASM) and
// what the response returns as "fcParams". One text serves both.
namespace fidoclient {

class ZOR_FIDO_FinalChallengeParamBuilder;

class ZOR_FIDO_FinalChallengeParams : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_FinalChallengeParamBuilder> newBuilder(std::optional<std::string> appID,
                                                                          std::optional<std::string> challenge,
                                                                          std::optional<std::string> facetID,
                                                                          std::optional<Json> channelBinding);
    // {"appID", "challenge", "facetID", "channelBinding"}; none unless all four are set.
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::optional<std::string>, mAppID, setMAppID);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, mChallenge, setMChallenge);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, mFacetID, setMFacetID);
    FIDOCLIENT_PROPERTY(std::optional<Json>, mChannelBinding, setMChannelBinding);
};

class ZOR_FIDO_FinalChallengeParamBuilder : public ZOR_FIDO_Builder {
public:
    // Copies the four values of `fields` (a final challenge builder) into new parameters.
    std::shared_ptr<ZOR_FIDO_Message> build(const ZOR_FIDO_Builder& fields) const override;

    FIDOCLIENT_PROPERTY(std::optional<std::string>, mAppDI, setMAppDI);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, mChallenge, setMChallenge);
    FIDOCLIENT_PROPERTY(std::optional<std::string>, mFacetID, setMFacetID);
    FIDOCLIENT_PROPERTY(std::optional<Json>, mChannelBinding, setMChannelBinding);
};

// The final challenge text: base64url (no "=") of the parameters' JSON with an empty
// channel binding; none when the parameters cannot be built or written. Sends no answer.
std::optional<std::string> finalChallengeText(const std::optional<std::string>& appID,
                                              const std::optional<std::string>& challenge,
                                              const std::optional<std::string>& facetID);

}  // namespace fidoclient
