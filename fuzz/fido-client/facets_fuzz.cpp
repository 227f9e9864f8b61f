// Trusted facet lists are fetched from the relying party's server. A list read from any text
// writes back to an entry that reads as the same IDs, and the validator keeps only IDs a caller
// can be.
#include <string>

#include "fido-client/TrustedFacets.h"
#include "fuzz/platform/FuzzSupport.h"
#include "platform/foundation/Url.h"

using namespace fidoclient;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto facets = ZOR_FIDO_TrustedFacets::fromJson(text);
    ZOR_FIDO_TrustedFacetsList::fromJson(text);
    if (!facets) return 0;

    // The record writes one entry ({"version", "ids"}); in a document it reads back the same.
    const auto written = facets->toJson();
    require(written.has_value(), "a read list writes");
    const auto entry = platform::json::parseObject(*written);
    require(entry.has_value(), "a written list is a JSON object");
    const platform::Json document{{"trustedFacets", platform::Json::array({*entry})}};
    const auto again = ZOR_FIDO_TrustedFacets::fromJson(platform::json::compact(document));
    require(again && again->getIdList() == facets->getIdList(), "a written list reads as the same IDs");
    ZOR_FIDO_TrustedFacetsList::newBuilder(facets)->toJson();

    ZOR_FIDO_UafTrustedFacetValidator validator;
    if (const auto ids = validator.getValidatedFacetIdList(facets, "https://rp.example/app")) {
        for (const auto& id : *ids)
            require(ZOR_FIDO_TrustedFacetManager::isiOSFacetId(id) ||
                        (platform::Url::parse(id) && platform::Url::parse(id)->scheme == "https"),
                    "only https URLs and ios facets are kept");
    }
    return 0;
}
