#include <memory>
#include <string>
#include <vector>

#include "fido-authenticator/asm/AsmOperations.h"
#include "fido-client/ClientEntry.h"
#include "fido-client/ClientOperationStarter.h"
#include "fido-client/tests/FakeAsm.h"
#include "platform/foundation/Bundle.h"
#include "platform/localauth/LAContext.h"
#include "platform/security/DeviceModel.h"
#include "platform/security/Keychain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace fidoclient::testing {
namespace {

// The client operations over the real ASM, authenticator and key store of this device
// (Touch ID and the OTP authenticator), with a key window for screens.
class RealAsm : public FidoCoreTest {
protected:
    void SetUp() override {
        FidoCoreTest::SetUp();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
        platform::LocalAuthDevice::resetForTesting();
        platform::resetUserInterfaceForTesting();
        platform::Bundle::main().setIdentifier("com.halvik.velmora");
        installClientOperations();
        fidoasm::installAsmOperations();
        root = std::make_shared<platform::ViewController>("Root");
        window = platform::Window::makeKeyWindow(root);
        onAnswer = [this](const std::optional<std::string>& url) {
            Json document = openAnswer(url).value_or(Json());
            std::lock_guard<std::mutex> lock(documentsMutex_);
            documents_.push_back(document);
        };
    }
    void TearDown() override {
        platform::resetUserInterfaceForTesting();
        platform::LocalAuthDevice::resetForTesting();
        FidoCoreTest::TearDown();
        platform::DeviceModel::resetForTesting();
        platform::Keychain::reloadForTesting();
    }
    std::vector<Json> documents() {
        std::lock_guard<std::mutex> lock(documentsMutex_);
        return documents_;
    }

    std::shared_ptr<platform::ViewController> root;
    std::shared_ptr<platform::Window> window;

private:
    std::mutex documentsMutex_;
    std::vector<Json> documents_;
};

TEST_F(RealAsm, DiscoveryListsTheAvailableAuthenticators) {
    ASSERT_TRUE(UafClient::discover("pemblo"));
    ASSERT_TRUE(main().runUntil([&] { return logged("ZOR_FIDO_Discovery dispatch_async success"); }));
    ASSERT_EQ(documents().size(), 1u);
    const Json list = documents()[0]["discoveryData"]["availableAuthenticators"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["aaid"], "7E2A#2300");
    EXPECT_EQ(list[1]["aaid"], "7E2A#2360");
    EXPECT_EQ(list[1]["authenticatorIndex"], 7);
    EXPECT_FALSE(busy());
}

}  // namespace
}  // namespace fidoclient::testing
