#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fido-authenticator/connectors/PinCodeAuthenticatorConnector.h"
#include "fido-authenticator/tests/ConnectorTestSupport.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"
#include "platform/foundation/Base64.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace fidoasm::testing {

// Presses the keys of a PIN screen that show these characters ("C" Cancel, "D" Delete).
inline void pressKeys(const std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController>& screen, const std::string& keys) {
    ASSERT_TRUE(screen);
    auto pad = screen->mCollectionView;
    for (char key : keys) {
        bool found = false;
        for (size_t s = 0; s < 4 && !found; ++s)
            for (size_t i = 0; i < 3 && !found; ++i) {
                const std::string text = pad->textOfItem(platform::indexPathForItem(i, s));
                const bool match = key == 'C'   ? (s == 3 && i == 0)
                                   : key == 'D' ? (s == 3 && i == 2)
                                                : text == std::string(1, key);
                if (match) found = pad->tapItem(platform::indexPathForItem(i, s));
            }
        ASSERT_TRUE(found) << key;
    }
}

// A phone with a key window in English, and the hands of a patient on the PIN keypad.
class PinTest : public KeyStoreTest {
protected:
    void SetUp() override {
        KeyStoreTest::SetUp();
        platform::resetUserInterfaceForTesting();
        platform::Device::current().setPreferredLanguages({"en-US"});
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
        pump();
    }
    void TearDown() override {
        platform::resetUserInterfaceForTesting();
        KeyStoreTest::TearDown();
    }

    static Bytes appId() { return platform::bytesOf("https://app.example/facets"); }
    static Bytes keyId(uint8_t fill = 0xA1) { return Bytes(32, fill); }

    std::shared_ptr<ZOR_FIDO_PinAuthenticatorViewController> screen() {
        return std::dynamic_pointer_cast<ZOR_FIDO_PinAuthenticatorViewController>(root->presentedViewController());
    }

    // Starts the connector and lets the screen come up.
    [[nodiscard]] std::shared_ptr<ZOR_FIDO_PinCodeAuthenticatorConnector> start(RecordingConnectorDelegate& delegate,
                                                                  uint16_t operation, const Bytes& key = keyId()) {
        auto connector = std::make_shared<ZOR_FIDO_PinCodeAuthenticatorConnector>();
        connector->setDelegate(&delegate);
        connector->setOperationType(operation);
        connector->setAppId(appId());
        connector->setKeyId(key);
        EXPECT_EQ(connector->recognizeBiometric(), -1);
        pump();
        return connector;
    }

    // Presses the keys that show these characters ("C" Cancel, "D" Delete).
    void press(const std::string& keys) { pressKeys(screen(), keys); }

    // Six digits, the check after 0.3 s, and the dismissal that carries the result.
    void enter(const std::string& pin) {
        press(pin);
        advance(0.3);
        pump();
    }

    // Registers a PIN through the screen; the unique id reported.
    std::string registerPin(const std::string& pin, const Bytes& key = keyId()) {
        RecordingConnectorDelegate delegate;
        auto connector = start(delegate, 0x3402, key);
        press(pin);
        advance(0.2);
        enter(pin);
        EXPECT_TRUE(delegate.now() && delegate.now()->success);
        auto ids = connector->getAuthenticationIdList();
        return ids && ids->size() == 1 ? ids->front() : std::string();
    }

    static size_t pinRecords() {
        platform::SecAttributes query;
        query.secClass = platform::SecClass::GenericPassword;
        query.service = platform::base64Encode(appId());
        query.matchLimit = platform::SecMatchLimit::All;
        std::vector<platform::SecItemResult> found;
        platform::SecItemCopyMatching(query, &found);
        return found.size();
    }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;
};

}  // namespace fidoasm::testing
