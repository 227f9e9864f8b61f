// The relying party's FIDO server answers a request fetch and a response post with JSON,
// and the request body read back carries its context as text inside text. Any text reads
// to a record or to nothing; a cancel message, when one is made from a response, is JSON
// that names the Dereg operation.
#include <string>

#include "fido-client/ServerConnector.h"
#include "fuzz/platform/FuzzSupport.h"

using namespace fidoclient;
using fuzzing::require;
using platform::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto request = ZOR_FIDO_ReturnUafRequest::fromJson(text)) {
        require(platform::json::parseObject(text).has_value(), "a request record comes from an object");
    }
    if (auto response = ZOR_FIDO_ServerResponse::fromJson(text)) {
        require(response->additionalTokens().is_array(), "tokens are a list");
        (void)response->toNSString();
    }
    if (auto context = ZOR_FIDO_RpContext::fromJson(text)) {
        // What was read writes back, unless its user name is too long to send.
        auto written = context->toJson();
        if (!context->userName() || context->userName()->size() <= ZOR_FIDO_RpContext::kMaxUserNameBytes)
            require(written.has_value(), "a context with a fitting user name writes");
    }
    if (auto cancel = ZOR_FIDO_RegistrationCanceler::parseSendResponse(text)) {
        auto outer = platform::json::parseObject(*cancel);
        require(outer.has_value(), "the cancel message is JSON");
        auto inner = platform::json::parse((*outer)["uafProtocolMessage"].get<std::string>());
        require(inner && inner->is_array() && (*inner)[0]["header"]["op"] == "Dereg", "it names Dereg");
    }
    // The text as an assertion: any tag read stays inside it.
    if (auto value = ZOR_FIDO_RegistrationCanceler::parseAssertionDataWithTagID(0x2E09, text))
        require(value->size() <= text.size(), "a value lies within its assertion");
    return 0;
}
