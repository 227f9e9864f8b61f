// The decoder reads data that comes from outside the process (authenticator answers,
// relayed commands). This test throws valid, damaged and random messages at it for a
// bounded time; under AddressSanitizer any read outside the data fails the run, and the
// checks below catch an item that is not what its head says.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "fido-authenticator/tlv/Tags.h"
#include "fido-authenticator/tlv/TlvDecoder.h"

using namespace fidoasm;

namespace {

// Tags the decoder's users deal with, so that generated items and queries often meet; purely
// random 16-bit tags would rarely match.
constexpr uint16_t kTags[] = {TagKeyHandle::TAG,       TagAppId::TAG,          TagStatusCode::TAG,
                              TagAuthenticatorIndex::TAG, TagExtension::TAG,    TagExtensionId::TAG,
                              TagExtensionData::TAG,   TagExtensionMatch::TAG, kTagMatchCount,
                              TagSignCmdResponse::TAG, TagAuthAssertion::TAG,  TagSignedData::TAG,
                              TagVantrellErrorCodeResponse::TAG, TagVantrellErrorCode::TAG};

// Source of all random choices in a test. Building, damaging and probing draw from the same
// sequence, so adding or removing one draw changes every input after it for a given seed.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the largest
    // size_t.
    size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }
    // About one tag in eight comes from the whole 16-bit range, the others from kTags.
    uint16_t tag() { return below(8) == 0 ? static_cast<uint16_t>(below(65536)) : kTags[below(std::size(kTags))]; }

    Bytes randomBytes(size_t maxLength) {
        Bytes out(below(maxLength + 1));
        for (auto& b : out) b = byte();
        return out;
    }

    // A well-formed message: sibling items, some of them composites of further items.
    Bytes message(int depth, std::vector<Bytes>* topItems = nullptr) {
        Bytes out;
        // Zero to four items, so an empty message is a normal case.
        const size_t count = below(5);
        for (size_t i = 0; i < count; ++i) {
            Bytes item;
            if (depth > 0 && below(2) == 0) {
                // The nested call gets no topItems, so only items of the outermost level are
                // recorded, as the decoder should find them. The falling depth ends the recursion.
                item = TagExtension::newBuilder(message(depth - 1)).getValue();
            } else if (below(6) == 0) {
                std::vector<std::string> ids(below(3), "id");
                item = TagExtensionMatch::newBuilder(ids).getValue();
            } else {
                // Builds a leaf with a correct length first and then overwrites just the two tag
                // bytes, low byte first, which keeps the item well formed under any tag.
                item = TagKeyHandle::newBuilder(randomBytes(12)).getValue();
                const uint16_t anyTag = tag();  // the head layout is the same for every tag
                item[0] = static_cast<uint8_t>(anyTag & 0xFF);
                item[1] = static_cast<uint8_t>(anyTag >> 8);
            }
            if (topItems) topItems->push_back(item);
            out.insert(out.end(), item.begin(), item.end());
        }
        return out;
    }

    // Applies one to four edits, each to the result of the one before. An edit can leave the data
    // empty, hence the size checks in the later cases.
    void mutate(Bytes& data) {
        const size_t edits = 1 + below(4);
        for (size_t e = 0; e < edits; ++e) {
            switch (below(5)) {
                case 0:  // truncate
                    data.resize(below(data.size() + 1));
                    break;
                case 1:  // overwrite one byte, often a length byte
                    if (!data.empty()) data[below(data.size())] = byte();
                    break;
                case 2: {  // make some length lie upwards
                    if (data.size() >= 4) {
                        // Any offset with four bytes left will do, whether or not a head starts
                        // there. The supposed length becomes 0xFFFF or 0x00FF, that is 65535 or
                        // 255.
                        const size_t at = below(data.size() - 3);
                        data[at + 2] = 0xFF;
                        data[at + 3] = static_cast<uint8_t>(below(2) ? 0xFF : 0x00);
                    }
                    break;
                }
                case 3: {  // insert random bytes
                    Bytes extra = randomBytes(6);
                    data.insert(data.begin() + static_cast<std::ptrdiff_t>(below(data.size() + 1)), extra.begin(),
                                extra.end());
                    break;
                }
                default:  // drop a stretch
                    if (!data.empty()) {
                        const size_t from = below(data.size());
                        // Removes one to five bytes, fewer near the end: with 10 bytes, from 8 and
                        // a draw of 4, the end is min(10, 13) = 10 and two bytes go.
                        data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                                   data.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(data.size(), from + 1 + below(5))));
                    }
            }
        }
    }

private:
    std::mt19937 rng_;
};

bool contains(const Bytes& data, const Bytes& part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

// Queries the decoder for tags that occur in the data and for others, checks that every
// answer is a whole item that stands in the data, and descends into the values found.
void probe(const Bytes& data, Generator& gen, int depth) {
    const auto decoder = TlvDecoder::newDecoder(data);
    std::vector<uint16_t> tags = {gen.tag(), gen.tag()};
    // Reads a tag at any offset, so some queries hit real heads and others hit value bytes that
    // merely look like a tag.
    for (int i = 0; i < 3 && data.size() >= 2; ++i) {
        const size_t at = gen.below(data.size() - 1);
        tags.push_back(static_cast<uint16_t>(data[at] | (data[at + 1] << 8)));
    }
    for (uint16_t tag : tags) {
        const auto item = decoder.getTlv(tag);
        const auto value = decoder.getValue(tag);
        const auto list = decoder.getTlvList(tag);
        // The three lookups must agree on whether the tag is present, and the first list entry
        // must be the item that getTlv() returns.
        ASSERT_EQ(item.has_value(), value.has_value());
        ASSERT_EQ(item.has_value(), !list.empty());
        if (!item) continue;
        ASSERT_EQ(list.front(), *item);
        for (const Bytes& entry : list) {
            ASSERT_GE(entry.size(), 4u);
            ASSERT_EQ(static_cast<uint16_t>(entry[0] | (entry[1] << 8)), tag);
            ASSERT_EQ(static_cast<size_t>(entry[2] | (entry[3] << 8)), entry.size() - 4);
            ASSERT_TRUE(contains(data, entry));
        }
        ASSERT_EQ(Bytes(item->begin() + 4, item->end()), *value);
        // The results are dropped; the calls are there to run the readers on values shorter than
        // the number they want.
        TlvDecoder::readUInt8(value);
        TlvDecoder::readUInt16(value);
        TlvDecoder::readUInt32(value);
        // At most five tags are followed per level, so depth 3 costs no more than 1 + 5 + 25 + 125
        // = 156 probes. A failed assertion in here leaves only the inner call.
        if (depth > 0) probe(*value, gen, depth - 1);
    }
}

double budgetSeconds() {
    // Text that is not a number counts as 0 seconds, which leaves the minimum number of rounds in
    // the loop below.
    if (const char* text = std::getenv("TLV_RANDOM_INPUT_SECONDS")) return std::atof(text);
    return 2.0;
}

}  // namespace

TEST(TlvDecoderRandomInputTest, WellFormedMessagesGiveBackTheirItems) {
    Generator gen(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::vector<Bytes> items;
        const Bytes message = gen.message(2, &items);
        const auto decoder = TlvDecoder::newDecoder(message);
        for (const Bytes& item : items) {
            const uint16_t tag = static_cast<uint16_t>(item[0] | (item[1] << 8));
            std::vector<Bytes> expected;
            // Random tags can repeat within a message, so the expected list holds every top-level
            // item with this tag, in order. It is never empty, as the item itself matches.
            std::copy_if(items.begin(), items.end(), std::back_inserter(expected),
                         [&](const Bytes& other) { return other[0] == item[0] && other[1] == item[1]; });
            ASSERT_EQ(decoder.getTlvList(tag), expected);
            ASSERT_EQ(decoder.getTlv(tag), expected.front());
        }
    }
}

TEST(TlvDecoderRandomInputTest, DamagedAndRandomInputIsReadSafely) {
    Generator gen(7);
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::duration<double>(budgetSeconds());
    long rounds = 0;
    // Runs at least 200 rounds however small the budget, then goes on until the time is used up.
    // The inputs follow from the seed, but how many are reached depends on the machine's speed.
    while (rounds < 200 || std::chrono::steady_clock::now() - start < budget) {
        Bytes data;
        // Takes turns between damaged messages, which get far into the walk, and short and long
        // runs of pure noise.
        switch (rounds % 3) {
            case 0: data = gen.message(3); gen.mutate(data); break;
            case 1: data = gen.randomBytes(64); break;
            default: data = gen.randomBytes(600); break;
        }
        probe(data, gen, 3);
        // A fatal assertion only returns from probe(), so the loop has to look for it and stop,
        // while the input that caused it is still at hand to print.
        if (::testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "input: " << platform::hexEncode(data);
            return;
        }
        ++rounds;
    }
    RecordProperty("rounds", std::to_string(rounds));
}
