/*
 * Exercises the sealed channel from both ends, with a test peer in the server's role. A context is
 * opened from a key file and an identifier, seals a request, and then handles the reply to it. The
 * peer must first open that request, because what it recovers is needed to seal a reply. Some
 * tests open contexts themselves and pass them to the wrapper; the others let the wrapper open its
 * own channel from material in the bundle, which therefore has to be installed before initSeal.
 */
#include <cstdlib>
#include <functional>
#include <memory>

#include "auth-service-client/sealed-channel/SealObjWrapper.h"
#include "auth-service-client/sealed-channel/seal.h"
#include "auth-service-client/testing/SealTestPeer.h"
#include "auth-service-client/tests/AuthTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace pemblo::testing {
namespace {

// Lets a smart pointer own the context, so it is closed even when a failed assertion leaves the
// test early.
struct ContextCloser {
    void operator()(seal_context* c) const { seal_close(c); }
};
using Context = std::unique_ptr<seal_context, ContextCloser>;

class SealedChannel : public AuthServiceTest {
protected:
    // The default name is reused, so each call replaces the previous key file. The check is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::string writeKeyFile(const Bytes& content, const std::string& name = "key.bin") {
        std::string path = platform::fs::joinPath(testRoot, name);
        EXPECT_TRUE(platform::fs::writeFileAtomic(path, content));
        return path;
    }
    // Returns the status code of seal_init. With a null out the context is closed at once, which
    // suits tests that only look at the code; otherwise the caller owns it.
    static int open(const std::string& path, const std::string& identifier, Context* out = nullptr) {
        // The struct wants a mutable pointer, hence the const_cast. It borrows the identifier's
        // storage and must not outlive this call.
        seal_bytes id{identifier.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(identifier.data()))};
        seal_context* ctx = nullptr;
        int rc = seal_init(path.c_str(), &id, &ctx);
        if (out) out->reset(ctx);
        else seal_close(ctx);
        return rc;
    }
    // Installs the standard material and opens the wrapper's channel.
    void installStandard() {
        const auto& peer = SealTestPeer::standard();
        installSealMaterial(bundlePath, peer.identifier, peer.keyFile());
    }
    // Dereferences the result unchecked, so the text must be valid base64.
    static Bytes decoded(const std::string& base64) { return *platform::base64Decode(base64); }
};

TEST_F(SealedChannel, KeyTableLookupByPosition) {
    // 24 characters: tags 11-14, 21-24, ..., 61-64 in that order.
    std::string id24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor(id24)), id24), SEAL_OK);
    std::vector<int> tags;
    for (int g = 0; g < 6; ++g) {
        // The tag is 11 + 10 * group + place, with four places to a group. The fifth character is
        // group 1, place 0, so its tag is 21; the last of 24 is group 5, place 3, so 64.
        for (int p = 0; p < 4; ++p) tags.push_back(11 + 10 * g + p);
    }
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor(id24, tags)), id24), SEAL_OK);
    // One wrong tag at the last position fails the open, although the other 23 match.
    tags[23] = 65;
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor(id24, tags)), id24), SEAL_ERR_FAILED);
    // 5 characters: 11-14 and 21.
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor("abcde", {11, 12, 13, 14, 21})), "abcde"), SEAL_OK);
    // After 14 the numbering jumps to 21, so a fifth record tagged 15 is not found.
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor("abcde", {11, 12, 13, 14, 15})), "abcde"), SEAL_ERR_FAILED);

    // Records present but out of lookup order: the file is never rewound.
    Bytes file = SealTestPeer::keyFileFor("abcde");
    // A key file is a 256-byte head followed by records of 130 bytes each. The head is kept and
    // only the records are reordered.
    Bytes swapped(file.begin(), file.begin() + 256);
    auto record = [&file](size_t i) { return Bytes(file.begin() + 256 + 130 * i, file.begin() + 256 + 130 * (i + 1)); };
    // The search for "a" passes over the record of "b" to reach its own, so "b" is then sought
    // only from the third record on and is missed.
    for (size_t i : {1, 0, 2, 3, 4}) {
        Bytes r = record(i);
        swapped.insert(swapped.end(), r.begin(), r.end());
    }
    EXPECT_EQ(open(writeKeyFile(swapped), "abcde"), SEAL_ERR_FAILED);
    // A character the table lacks, a record cut short.
    EXPECT_EQ(open(writeKeyFile(file), "abcdf"), SEAL_ERR_FAILED);
    // The last record keeps 129 of its 130 bytes, and the identifier's final character needs it.
    Bytes cut(file.begin(), file.end() - 1);
    EXPECT_EQ(open(writeKeyFile(cut), "abcde"), SEAL_ERR_FAILED);

    EXPECT_EQ(open(writeKeyFile(file), ""), SEAL_ERR_ID_LENGTH);
    // The key file does cover all 25 characters, so it is the length itself that is refused; 24 is
    // still accepted above.
    EXPECT_EQ(open(writeKeyFile(SealTestPeer::keyFileFor(id24 + "Y")), id24 + "Y"), SEAL_ERR_ID_LENGTH);
    EXPECT_EQ(open(testRoot + "/missing.bin", "abcde"), SEAL_ERR_ARGUMENT);
}

TEST_F(SealedChannel, RequestLayoutAndTheServerOpensIt) {
    const auto& peer = SealTestPeer::standard();
    Context ctx;
    ASSERT_EQ(open(writeKeyFile(peer.keyFile()), peer.identifier, &ctx), SEAL_OK);
    SealObjWrapper wrapper;
    auto sealed = wrapper.send_exchange_req_msg(ctx.get(), platform::bytesOf(std::string("0123456789abcdef")));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find_first_of("\r\n"), std::string::npos);
    // Type, version, a length byte and that many bytes, a second length byte and its bytes, two
    // fixed bytes, then the payload. With lengths 128 and 32, the second length is at offset 131,
    // the fixed bytes are at 164 and 165, and the payload runs from 166 to the end at 198.
    Bytes m = decoded(*sealed);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0], 0x10);
    EXPECT_EQ(m[1], 0x02);
    size_t lr = m[2];
    EXPECT_LE(lr, 129u);
    EXPECT_GE(lr, 100u);
    size_t lw = m[3 + lr];
    EXPECT_LE(lw, 33u);
    EXPECT_EQ(m[4 + lr + lw], 0x01);
    EXPECT_EQ(m[5 + lr + lw], 0x00);
    EXPECT_EQ(m.size() - (6 + lr + lw), 32u);  // 16 bytes get a whole padding block

    auto opened = peer.open(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, "0123456789abcdef");

    // The server's reply unseals to its text; the context is then spent.
    auto reply = wrapper.handle_exchange_res_msg(ctx.get(), decoded(peer.seal(*opened, "{\"pembloStatusCode\":102200}")));
    EXPECT_EQ(reply, "{\"pembloStatusCode\":102200}");
    // A second reply sealed for the same request gets the state error, so a context takes one
    // reply per request.
    EXPECT_FALSE(wrapper.handle_exchange_res_msg(ctx.get(), decoded(peer.seal(*opened, "{}"))));
    EXPECT_EQ(wrapper.lastError(), SEAL_ERR_STATE);
}

TEST_F(SealedChannel, MalformedReplies) {
    const auto& peer = SealTestPeer::standard();
    std::string keyPath = writeKeyFile(peer.keyFile());
    struct Case {
        const char* name;
        // Replies are built from the opened request, since a sealed one only fits the exchange it
        // answers.
        std::function<Bytes(const SealTestPeer::Opened&)> reply;
        int code;
    } cases[] = {
        {"request type", [&](auto& o) { return decoded(peer.sealRaw(o, platform::bytesOf(peer.identifier + "{}"), 0x10)); },
         SEAL_ERR_MALFORMED},
        {"version 1", [&](auto& o) { return decoded(peer.sealRaw(o, platform::bytesOf(peer.identifier + "{}"), 0x11, 0x01)); },
         SEAL_ERR_VERSION},
        {"one byte", [](auto&) { return Bytes{0x11}; }, SEAL_ERR_MALFORMED},
        {"no parts", [](auto&) { return Bytes{0x11, 0x02}; }, SEAL_ERR_FAILED},
        {"B past the end", [](auto&) { return Bytes{0x11, 0x02, 0x05, 1, 2}; }, SEAL_ERR_MALFORMED},
        {"no payload", [](auto&) { return Bytes{0x11, 0x02, 0x02, 1, 2}; }, SEAL_ERR_MALFORMED},
        {"payload without B", [](auto&) { return Bytes(3 + 16, 0x00); }, SEAL_ERR_MALFORMED},
        {"other identifier", [&](auto& o) { return decoded(peer.sealRaw(o, platform::bytesOf(std::string("Other{}")))); },
         SEAL_ERR_FAILED},
        // As long as the channel's own, so only the comparison tells them apart.
        {"other identifier of the same length",
         [&](auto& o) {
             std::string other = peer.identifier;
             // Picks a letter that differs from the present last one, even when that is already
             // "x".
             other.back() = other.back() == 'x' ? 'y' : 'x';
             return decoded(peer.sealRaw(o, platform::bytesOf(other + "{}")));
         },
         SEAL_ERR_FAILED},
        {"identifier after the text",
         [&](auto& o) { return decoded(peer.sealRaw(o, platform::bytesOf("{}" + peer.identifier))); }, SEAL_ERR_FAILED},
        {"payload not whole blocks",
         [&](auto& o) {
             // Starts from a good reply and drops its last byte, so the payload length is no
             // longer a multiple of the block size.
             Bytes b = decoded(peer.seal(o, "{}"));
             b.pop_back();
             return b;
         },
         SEAL_ERR_FAILED},
    };
    // A reply with only a payload still needs the right head.
    cases[6].reply = [](auto&) {
        // Index 6 is "payload without B", so adding or moving a case before it means changing this
        // index. A wrong type byte gives the same code, so with all zeros the test could not tell
        // which of the two was refused.
        Bytes b{0x11, 0x02, 0x00};
        b.resize(3 + 16, 0);
        return b;
    };
    for (const auto& c : cases) {
        // Each case gets its own context, so the state left by one reply cannot decide the next
        // result.
        Context ctx;
        ASSERT_EQ(open(keyPath, peer.identifier, &ctx), SEAL_OK);
        SealObjWrapper wrapper;
        // The request has to be sealed first; otherwise the reply would meet the state error
        // checked after the loop.
        auto opened = peer.open(*wrapper.send_exchange_req_msg(ctx.get(), platform::bytesOf(std::string("{}"))));
        ASSERT_TRUE(opened);
        EXPECT_FALSE(wrapper.handle_exchange_res_msg(ctx.get(), c.reply(*opened))) << c.name;
        EXPECT_EQ(wrapper.lastError(), c.code) << c.name;
    }
    // A reply handled on a context that sealed nothing.
    Context fresh;
    ASSERT_EQ(open(keyPath, peer.identifier, &fresh), SEAL_OK);
    SealObjWrapper wrapper;
    // The payload is a single byte and not a whole block, yet the state error is expected: the
    // context's state decides before the contents do.
    EXPECT_FALSE(wrapper.handle_exchange_res_msg(fresh.get(), Bytes{0x11, 0x02, 0x01, 0x05, 1}));
    EXPECT_EQ(wrapper.lastError(), SEAL_ERR_STATE);
}

TEST_F(SealedChannel, ExactlyTheIdentifierGivesTheEmptyText) {
    installStandard();
    const auto& peer = SealTestPeer::standard();
    SealObjWrapper wrapper;
    ASSERT_TRUE(wrapper.initSeal());
    auto opened = peer.open(*wrapper.encrypt("{\"a\":\"한글\"}"));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->plaintext, "{\"a\":\"한글\"}");
    // The text is whatever follows the identifier. With nothing after it the result is a present
    // but empty string, which differs from the missing value a failure gives.
    EXPECT_EQ(wrapper.decrypt(peer.sealRaw(*opened, platform::bytesOf(peer.identifier))), "");
    wrapper.closeSeal();
    wrapper.closeSeal();  // closing twice is harmless
}

TEST_F(SealedChannel, Base64TextsMustDecodeWhole) {
    size_t length = 0;
    // Several of these, such as the ones with a space or with padding in the middle, are eight
    // characters long, so checking for a multiple of four would not be enough.
    for (const char* bad : {"", "QUJD\nRA==", "QUJDRA=", "QUJ=RA==", "QUJD RA=", "QUJDRA==\n", "QUJDRA=A"}) {
        uint8_t* out = seal_b64_decode(bad, &length);
        EXPECT_EQ(out, nullptr) << bad;
        // Harmless on the expected null, and releases the buffer if a bad text is decoded after
        // all.
        std::free(out);
    }
    uint8_t* out = seal_b64_decode("QUJDRA==", &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + length), platform::bytesOf(std::string("ABCD")));
    // The decoder's buffer belongs to the caller and is released with free.
    std::free(out);
    seal_bytes empty{0, nullptr};
    EXPECT_EQ(seal_b64_encode(&empty), nullptr);

    // Through the wrapper, a sealed reply with a line break in it does not open.
    installStandard();
    const auto& peer = SealTestPeer::standard();
    SealObjWrapper wrapper;
    ASSERT_TRUE(wrapper.initSeal());
    auto opened = peer.open(*wrapper.encrypt("{}"));
    std::string reply = peer.seal(*opened, "{}");
    // Eight characters are two whole base64 groups, so the rest would still decode if the break
    // were skipped. The refusal is due to the break alone.
    reply.insert(8, "\n");
    EXPECT_FALSE(wrapper.decrypt(reply));
    wrapper.closeSeal();
}

TEST_F(SealedChannel, WrapperNeedsBothBundleInputs) {
    SealObjWrapper wrapper;
    EXPECT_FALSE(wrapper.initSeal());
    const auto& peer = SealTestPeer::standard();
    installSealMaterial(bundlePath, "", peer.keyFile());
    EXPECT_FALSE(wrapper.initSeal());
    // Now the other way round: the identifier is present and the key file is gone.
    platform::fs::removeItem(bundlePath + "/vantrell-pemblo-s1.bin");
    platform::Bundle::main().setInfoValue("vantrell_pemblo_s1_id", peer.identifier);
    EXPECT_FALSE(wrapper.initSeal());
    // Without an open channel nothing is sealed.
    EXPECT_FALSE(wrapper.encrypt("{}"));
    installStandard();
    // The same wrapper opens once both inputs are there, so earlier failed attempts do not spoil
    // it.
    EXPECT_TRUE(wrapper.initSeal());
    EXPECT_FALSE(wrapper.encrypt(""));  // an empty request is not sealed
    wrapper.closeSeal();
}

}  // namespace
}  // namespace pemblo::testing
