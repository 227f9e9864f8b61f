/*
 * Builds TLV commands, feeds them to an authenticator manager and collects the answers, so that a
 * test can be written as a command and an expected result. The free functions assemble and open
 * nested items; the fixture's command builders use them, run() hands the bytes to a manager, and
 * the recording delegate blocks the test until the answer is in. The Touch ID, window and
 * connector switches are process-wide, so the fixture resets them around every test.
 */
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-authenticator/authenticator/AuthenticatorManager.h"
#include "fido-authenticator/connectors/AuthenticatorControlFactory.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/foundation/Base64.h"
#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"
#include "platform/localauth/LAContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace fidoasm::testing {

// One TLV item from a tag and a value.
inline Bytes tlv(uint16_t tag, const Bytes& value) {
    // Tag and length are both two bytes, low byte first: tlv(0x280D, {1}) gives 0D 28 01 00 01.
    // The length field holds 16 bits, so a value must stay below 65536 bytes.
    Bytes out{static_cast<uint8_t>(tag & 0xFF), static_cast<uint8_t>(tag >> 8),
              static_cast<uint8_t>(value.size() & 0xFF), static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// Bytes from hex text, spaces allowed between them.
inline Bytes hex(const std::string& text) {
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    // The decoded result is dereferenced unchecked, so the text must be valid hex once the spaces
    // are removed.
    return *platform::hexDecode(compact);
}
// Joins the parts in the order given. Empty parts add nothing, which is why signCommand can append
// its default extra unconditionally.
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline std::optional<Bytes> child(const Bytes& item, uint16_t outer, uint16_t inner) {
    return TlvDecoder::newDecoder(TlvDecoder::newDecoder(item).getValue(outer)).getValue(inner);
}

// Receives the one answer of a command; waits for answers that come from other threads.
class RecordingResultDelegate : public ZOR_FIDO_AuthenticatorResultDelegate {
public:
    void onSucceeded(const Bytes& response) override {
        std::lock_guard<std::mutex> lock(mutex_);
        responses.push_back(response);
        cv_.notify_all();
    }
    void onFailed(int32_t status, uint32_t code) override {
        std::lock_guard<std::mutex> lock(mutex_);
        failures.push_back({status, code});
        cv_.notify_all();
    }
    // Counts successes and failures together and returns false after 90 seconds. The predicate is
    // tested before sleeping, so an answer delivered before this call is not missed.
    bool wait(size_t answers = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(90),
                            [&] { return responses.size() + failures.size() >= answers; });
    }
    size_t answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return responses.size() + failures.size();
    }
    // Tests read both lists without taking the mutex, so do that only after wait() has seen the
    // last expected answer.
    std::vector<Bytes> responses;
    std::vector<std::pair<int32_t, uint32_t>> failures;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// A device with a key store, Touch ID, a key window, and helpers that build commands.
class AuthenticatorTest : public KeyStoreTest {
protected:
    void SetUp() override {
        KeyStoreTest::SetUp();
        platform::LocalAuthDevice::resetForTesting();
        platform::resetUserInterfaceForTesting();
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
    }
    void TearDown() override {
        // A test may have turned this static switch on; left on, it would change which connectors
        // later tests can create.
        ZOR_FIDO_AuthenticatorControlFactory::setMakeAllForTesting(false);
        platform::resetUserInterfaceForTesting();
        platform::LocalAuthDevice::resetForTesting();
        KeyStoreTest::TearDown();
    }

    static Bytes token(uint8_t fill = 0x11) { return Bytes(32, fill); }

    static Bytes registerCommand(uint8_t index, const std::string& userName, const Bytes& khAccessToken = token()) {
        return tlv(0x3402, cat({tlv(0x280D, {index}), tlv(0x2804, platform::bytesOf("https://app.example")),
                                tlv(0x2E0A, Bytes(32, 0xC1)), tlv(0x2806, platform::bytesOf(userName)),
                                tlv(0x2807, {0x08, 0x3E}), tlv(0x2805, khAccessToken)}));
    }
    static Bytes signCommand(uint8_t index, const std::vector<Bytes>& keyHandles, const Bytes& khAccessToken = token(),
                             const std::optional<Bytes>& content = std::nullopt, const Bytes& extra = {}) {
        Bytes value = cat({tlv(0x280D, {index}), tlv(0x2804, platform::bytesOf("https://app.example")),
                           tlv(0x2E0A, Bytes(32, 0xC2))});
        // Item order is fixed here: optional content goes before the access token, then one 0x2801
        // item per key handle, then extra. Two handles therefore give two sibling items with the
        // same tag.
        if (content) value = cat({value, tlv(0x2810, *content)});
        value = cat({value, tlv(0x2805, khAccessToken)});
        for (const Bytes& kh : keyHandles) value = cat({value, tlv(0x2801, kh)});
        value = cat({value, extra});
        return tlv(0x3403, value);
    }

    // Runs one command on a fresh manager (or the given one) and waits for its answer.
    std::shared_ptr<ZOR_FIDO_AuthenticatorManager> run(const Bytes& command, RecordingResultDelegate& delegate,
                                                       std::shared_ptr<ZOR_FIDO_AuthenticatorManager> manager = nullptr) {
        if (!manager) manager = ZOR_FIDO_AuthenticatorManager::create();
        manager->setDelegate(&delegate);
        // Taken before the command starts, so a delegate can serve several runs: with two earlier
        // answers, the wait is for a third. Counting afterwards could include an answer that had
        // already arrived.
        const size_t before = delegate.answers();
        manager->executeOperation(command);
        EXPECT_TRUE(delegate.wait(before + 1));
        return manager;
    }

    // Registers through the index; the key handle of the answer.
    Bytes registerKey(uint8_t index, const std::string& userName, const Bytes& khAccessToken = token()) {
        RecordingResultDelegate delegate;
        run(registerCommand(index, userName, khAccessToken), delegate);
        EXPECT_EQ(delegate.responses.size(), 1u);
        // EXPECT_EQ does not stop the test, so this guard keeps the index below in range. Callers
        // get empty bytes on failure.
        if (delegate.responses.empty()) return {};
        return child(delegate.responses[0], 0x3602, 0x2801).value_or(Bytes{});
    }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;
};

}  // namespace fidoasm::testing
