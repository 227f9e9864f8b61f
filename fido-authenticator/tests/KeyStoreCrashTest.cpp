// A process killed between signatures: the sign counter on file is never below the last
// counter a signature was returned with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "fido-authenticator/keystore/SecureDataManager.h"
#include "fido-authenticator/keystore/UAuthKeyManager.h"
#include "fido-authenticator/tests/KeyStoreTestSupport.h"

namespace fidoasm {
namespace {

class KeyStoreCrashTest : public testing::KeyStoreTest {};

// Signs until killed, writing each counter once its signature is in hand. Below system 9
// signing stays on the calling thread (a forked child has no other threads).
[[noreturn]] void signForever(const Bytes& keyId, int out) {
    UAuthKeyManager manager;
    for (;;) {
        if (!manager.signData(keyId, platform::bytesOf("challenge"), nullptr)) _exit(3);
        uint32_t counter = ZOR_FIDO_SecureDataManager::getSignCounter(keyId);
        if (::write(out, &counter, sizeof counter) != sizeof counter) _exit(4);
    }
}

TEST_F(KeyStoreCrashTest, ACounterReturnedBeforeAKillIsStillOnFile) {
    useSystemVersion("8.4");
    UAuthKeyManager manager;
    auto keyId = manager.generateKey(Bytes(32, 1), platform::bytesOf("user"), nullptr);
    ASSERT_TRUE(keyId);

    // Kills at different moments: after a few signatures, and later ones that land among
    // journal appends and snapshots.
    for (int wanted : {1, 7, 40, 150}) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            signForever(*keyId, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        uint32_t last = 0;
        int seen = 0;
        uint32_t counter = 0;
        while (seen < wanted && ::read(pipeEnds[0], &counter, sizeof counter) == sizeof counter) {
            last = counter;
            ++seen;
        }
        ::kill(child, SIGKILL);
        // Counters written before the kill landed are returned ones too.
        while (::read(pipeEnds[0], &counter, sizeof counter) == sizeof counter) last = counter;
        ::close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the signing child ended on its own: " << status;
        ASSERT_EQ(seen, wanted);

        platform::Keychain::reloadForTesting();
        const uint32_t onFile = ZOR_FIDO_SecureDataManager::getSignCounter(*keyId);
        EXPECT_NE(onFile, 0xFFFFFFFFu);
        EXPECT_GE(onFile, last) << "after " << wanted << " signatures";
    }
}

}  // namespace
}  // namespace fidoasm
