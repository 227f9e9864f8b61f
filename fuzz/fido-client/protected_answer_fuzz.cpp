// The protected answer reaches the relying-party side as base64url text in a URL. Any text
// opens to a document or to nothing (never a fault); a document sealed by the client opens
// to itself, and only once.
#include <string>

#include "fido-client/Base64Url.h"
#include "fido-client/ProtectedAnswer.h"
#include "fuzz/platform/FuzzSupport.h"

using namespace fidoclient;
using fuzzing::require;
using platform::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::quietLogs();
    static const std::string key = ZOR_FIDO_SeckeyManager::generateRandomNumber();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // As received: the text itself, and the text as the JWE object inside the base64url.
    ZOR_FIDO_AnswerKeySlot::set(key);
    ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(text);
    ZOR_FIDO_AnswerKeySlot::set(key);
    const Json failure = ZOR_FIDO_SeckeyManager::getDecriptedClientResponseWithErrorCode(base64UrlEncodeText(text));
    require(failure.is_object(), "the answer is always a document");

    // Sealed by the client: the document opens to itself, once.
    const auto document = platform::json::parseObject(text);
    if (!document) return 0;
    const auto plaintext = platform::json::compact(*document);
    ZOR_FIDO_AnswerKeySlot::set(key);
    const auto jwe = ZOR_FIDO_JWEncryption::getBase64EncodedJWE(key, plaintext);
    const auto sealed = base64UrlEncodeText(platform::textOf(jwe));
    const auto opened = ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(sealed);
    require(opened.has_value(), "a sealed document opens");
    require(platform::json::compact(*opened) == plaintext, "a sealed document opens to itself");
    require(!ZOR_FIDO_SeckeyManager::getDecriptedClientResponse(sealed), "an answer opens once");
    return 0;
}
