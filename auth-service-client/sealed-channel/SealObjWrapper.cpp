/*
 * Turns text into base64 request messages and base64 replies back into text over one sealed
 * channel. The channel's context is shared by the whole process and guarded by a mutex, so
 * initSeal must succeed before encrypt or decrypt can work, and closeSeal ends it for every
 * wrapper object. Each step leaves its status in lastError_, which explains a returned none or
 * false.
 */
#include "auth-service-client/sealed-channel/SealObjWrapper.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"

namespace pemblo {

namespace {

constexpr char kSealObjWrapperTag[] = "SealObjWrapper";

std::mutex& slotMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or change this only while holding slotMutex(), since closing on another thread would
// otherwise pull the context from under a running exchange.
seal_context*& slot() {
    static seal_context* context = nullptr;
    return context;
}

// Releases the library's buffer on every return path. Do not copy a holder: both copies would free
// the same buffer.
struct BytesHolder {
    seal_bytes value{0, nullptr};
    ~BytesHolder() { seal_bytes_free(&value); }
};

}  // namespace

bool SealObjWrapper::initSeal() {
    auto& bundle = platform::Bundle::main();
    auto identifier = bundle.object(kSealIdentifierInfoKey);
    auto keyPath = bundle.pathForResource(kSealKeyFileName, kSealKeyFileType);
    if (!identifier || !identifier->is_string() || identifier->get<std::string>().empty() || !keyPath ||
        keyPath->empty()) {
        lastError_ = SEAL_ERR_ARGUMENT;
        return false;
    }
    std::string id = identifier->get<std::string>();
    seal_bytes idBytes{id.size(), reinterpret_cast<uint8_t*>(id.data())};
    std::lock_guard<std::mutex> lock(slotMutex());
    // The old context is closed before the new one opens, and the slot is cleared so that a failed
    // seal_init leaves no pointer to a closed context. A missing identifier or key path returns
    // earlier and keeps the old channel.
    seal_close(slot());
    slot() = nullptr;
    seal_context* context = nullptr;
    lastError_ = seal_init(keyPath->c_str(), &idBytes, &context);
    if (lastError_ != SEAL_OK) {
        platform::logWarning(kSealObjWrapperTag, "The sealed channel could not be opened (" + std::to_string(lastError_) + ")");
        return false;
    }
    slot() = context;
    return true;
}

std::optional<std::string> SealObjWrapper::encrypt(const std::string& text) {
    std::lock_guard<std::mutex> lock(slotMutex());
    return send_exchange_req_msg(slot(), platform::bytesOf(text));
}

std::optional<std::string> SealObjWrapper::decrypt(const std::string& base64) {
    size_t length = 0;
    uint8_t* decoded = seal_b64_decode(base64.c_str(), &length);
    // A zero byte inside the text would end it early: such a text does not decode.
    if (!decoded || base64.find('\0') != std::string::npos) {
        // Freeing null does nothing, so both refusals can share this branch.
        std::free(decoded);
        lastError_ = SEAL_ERR_MALFORMED;
        return std::nullopt;
    }
    Bytes reply(decoded, decoded + length);
    std::free(decoded);
    std::lock_guard<std::mutex> lock(slotMutex());
    return handle_exchange_res_msg(slot(), reply);
}

void SealObjWrapper::closeSeal() {
    std::lock_guard<std::mutex> lock(slotMutex());
    seal_close(slot());
    slot() = nullptr;
}

std::optional<std::string> SealObjWrapper::send_exchange_req_msg(seal_context* context, const Bytes& request) {
    if (!context) {
        lastError_ = SEAL_ERR_ARGUMENT;
        return std::nullopt;
    }
    // The cast only fits the C struct's non-const pointer; plain borrows the request's bytes and
    // must not be freed.
    seal_bytes plain{request.size(), const_cast<uint8_t*>(request.data())};
    seal_request_msg message{};
    lastError_ = seal_send_exchange_req_msg(context, &plain, &message);
    if (lastError_ != SEAL_OK) return std::nullopt;
    BytesHolder encoded;
    lastError_ = seal_encode_msg(&message, &encoded.value);
    // Freed before the status is checked, so a failed encoding releases the message too.
    seal_request_msg_free(&message);
    if (lastError_ != SEAL_OK) return std::nullopt;
    // The holder frees the C text even if building the returned string throws.
    std::unique_ptr<char, decltype(&std::free)> text(seal_b64_encode(&encoded.value), &std::free);
    if (!text) {
        lastError_ = SEAL_ERR_MEMORY;
        return std::nullopt;
    }
    return std::string(text.get());
}

// Without a context this reports SEAL_ERR_STATE, whereas the sending side reports
// SEAL_ERR_ARGUMENT.
std::optional<std::string> SealObjWrapper::handle_exchange_res_msg(seal_context* context, const Bytes& reply) {
    if (!context) {
        lastError_ = SEAL_ERR_STATE;
        return std::nullopt;
    }
    seal_bytes bytes{reply.size(), const_cast<uint8_t*>(reply.data())};
    seal_reply_msg message{};
    lastError_ = seal_decode_msg(&bytes, &message);
    if (lastError_ != SEAL_OK) return std::nullopt;
    BytesHolder plain;
    lastError_ = seal_handle_exchange_res_msg(context, &message, &plain.value);
    seal_reply_msg_free(&message);
    if (lastError_ != SEAL_OK) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(plain.value.data), static_cast<size_t>(plain.value.len));
    // The explicit length keeps zero bytes inside the text. Bytes that are not UTF-8 are refused
    // here, although the channel itself accepted the reply.
    if (!platform::isValidUtf8(text)) {
        lastError_ = SEAL_ERR_FAILED;
        return std::nullopt;
    }
    return text;
}

}  // namespace pemblo
