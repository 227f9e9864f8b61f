// A snapshot's text is read directly, without the JSON tree, when it is as the keychain writes
// it; anything else goes to the full parser. Either way the same text gives the same items.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/KeychainItem.h"
#include "platform/security/KeychainRecords.h"

namespace platform::keychain {
namespace {

// Everything a reading gives, as one text to compare.
std::string snapshotTextOutcome(const std::optional<SnapshotEntries>& read) {
    // A refused reading gets a word of its own, so it never compares equal to a snapshot that was
    // read but holds no items, whose text starts with its generation.
    if (!read) return "unreadable";
    std::string out = "generation " + std::to_string(read->generation);
    // Items are compared through their JSON, so a difference counts only where itemToJson shows
    // it.
    for (const StoredItem& item : read->items) out += "\nitem " + itemToJson(item).dump();
    // The wording of the problem is part of the outcome: both readings must skip the same entry
    // and also give the same reason for it.
    for (const auto& [index, problem] : read->skipped) out += "\nskipped " + std::to_string(index) + ": " + problem;
    return out;
}

// One item as appendItemJson puts it. The tests build snapshots from this text and later compare
// items read back with it, so a field lost on the way shows up as missing text.
std::string itemText(const StoredItem& item) {
    std::string out;
    appendItemJson(out, item);
    return out;
}

// The generation is passed as text so that a case can give one that no uint64_t holds, such as -3.
// Items are joined unchecked, which lets a case put malformed entries in: two items a and b give
// {"generation":77,"items":[a,b],"version":1}.
std::string snapshotOf(const std::vector<std::string>& items, const std::string& generation = "77") {
    std::string out = "{\"generation\":" + generation + ",\"items\":[";
    for (size_t k = 0; k < items.size(); ++k) out += (k > 0 ? "," : "") + items[k];
    return out + "],\"version\":1}";
}

// Each text goes through snapshotFromText and snapshotFromParsedText, with the second as the
// reference. The table asks only that they agree, whether they read the text, skip an entry or
// refuse the whole; the checks after the loop pin down real values for the first case.
TEST(SecurityKeychainSnapshotText, TheDirectReadingGivesWhatTheParserGives) {
    StoredItem key;
    SecAttributes& a = key.attributes;
    a.secClass = SecClass::Key;
    a.applicationTag = Bytes(32, 0xA5);
    // A label may hold a number, bytes or text. The key takes a negative number here and bytes for
    // generic, and the password below takes text, so the snapshot as written carries all three
    // forms.
    a.label = SecAttrValue(int64_t{-12});
    a.generic = SecAttrValue(Bytes{1, 2, 3});
    a.keyClass = SecAttrKeyClass::Private;
    a.keyType = SecAttrKeyType::EC;
    a.keySizeInBits = 256;
    a.tokenID = SecAttrTokenID::SecureEnclave;
    a.accessible = SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    auto control = std::make_shared<SecAccessControl>();
    control->protection = SecAttrAccessible::WhenPasscodeSetThisDeviceOnly;
    control->flags = 0x40000000u;
    a.accessControl = control;
    a.isPermanent = true;
    a.valueData = Bytes(97, 0x11);
    key.identity = Bytes(20, 0x22);
    key.holdsKey = true;
    StoredItem password;
    password.attributes.secClass = SecClass::GenericPassword;
    password.attributes.service = "svc";
    password.attributes.account = "\xC3\xA9t\xC3\xA9";  // not ASCII: base64 in the file
    password.attributes.label = SecAttrValue(std::string("named"));
    password.attributes.valueData = bytesOf("secret");
    const std::string keyText = itemText(key);
    const std::string passwordText = itemText(password);

    // The name is printed when a case fails, since the texts alone are hard to tell apart.
    struct Case {
        const char* name;
        std::string text;
    };
    // Many cases sit on an edge. 18446744073709551615 is the largest 64-bit unsigned value and one
    // more no longer fits; -9223372036854775808 is the smallest signed one and one less does not
    // fit. 1.0 and 1e0 are valid JSON numbers though not written as integers, while 01 is not
    // valid JSON at all. With a name given twice, both readings must settle the repeat alike.
    const Case cases[] = {
        {"as written", snapshotOf({keyText, passwordText})},
        {"no items", snapshotOf({})},
        {"largest generation", snapshotOf({passwordText}, "18446744073709551615")},
        {"generation past 64 bits", snapshotOf({passwordText}, "18446744073709551616")},
        {"negative generation", snapshotOf({passwordText}, "-3")},
        {"blanks", "{ \"generation\": 1, \"items\": [" + passwordText + "], \"version\": 1 }"},
        {"other version", "{\"generation\":1,\"items\":[" + passwordText + "],\"version\":2}"},
        {"no generation", "{\"items\":[" + passwordText + "]}"},
        {"trailing text", snapshotOf({passwordText}) + "x"},
        {"cut short", snapshotOf({keyText}).substr(0, 60)},
        {"not JSON", "not a snapshot"},
        {"escaped text", snapshotOf({R"({"class":"genp","svce":"c3Zj","acct":"\u0061YQ=="})"})},
        {"text beyond ASCII", snapshotOf({"{\"class\":\"genp\",\"svce\":\"\xC3\xA9\"}"})},
        {"bad UTF-8", snapshotOf({"{\"class\":\"genp\",\"svce\":\"\xC3\"}"})},
        {"a number with a fraction", snapshotOf({R"({"class":"key","kcls":1.0})"})},
        {"a number with an exponent", snapshotOf({R"({"class":"key","kcls":1e0})"})},
        {"a leading zero", snapshotOf({R"({"class":"key","kcls":01})"})},
        {"a name twice", snapshotOf({R"({"class":"key","kcls":1,"kcls":2})"})},
        {"an empty name twice", snapshotOf({R"({"class":"key","":1,"":2})"})},
        {"an array in an item", snapshotOf({R"({"class":"key","atag":[1]})"})},
        {"null", snapshotOf({R"({"class":"key","perm":null})"})},
        {"an object too deep", snapshotOf({R"({"class":"key","labl":{"n":{"n":1}}})"})},
        {"not an object", snapshotOf({"3", passwordText})},
        {"bad class", snapshotOf({R"({"class":"cert"})", passwordText})},
        {"bad base64", snapshotOf({R"({"class":"genp","svce":"%%%"})"})},
        {"enumeration out of range", snapshotOf({R"({"class":"key","type":9})"})},
        {"negative enumeration", snapshotOf({R"({"class":"key","kcls":-1})"})},
        {"label past 63 bits", snapshotOf({R"({"class":"genp","labl":{"n":18446744073709551615}})"})},
        {"smallest label", snapshotOf({R"({"class":"genp","labl":{"n":-9223372036854775808}})"})},
        {"label below 64 bits", snapshotOf({R"({"class":"genp","labl":{"n":-9223372036854775809}})"})},
        {"minus zero", snapshotOf({R"({"class":"genp","labl":{"n":-0}})"})},
        {"text label not base64", snapshotOf({R"({"class":"genp","labl":{"s":"%","d":"AQ=="}})"})},
        {"negative access flags", snapshotOf({R"({"class":"key","accc":{"p":1,"f":-1}})"})},
        {"key without its type", snapshotOf({R"({"class":"key","data":"AQ==","kcls":1,"hkey":true})"})},
        {"boolean as a number", snapshotOf({R"({"class":"key","perm":1})"})},
        {"empty item", snapshotOf({"{}"})},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one disagreement does not hide the cases after it.
        EXPECT_EQ(snapshotTextOutcome(snapshotFromText(c.text)), snapshotTextOutcome(snapshotFromParsedText(c.text)))
            << c.name;
    }
    // The items as written come back whole.
    auto read = snapshotFromText(cases[0].text);
    // This must stop the test on failure, because the lines below dereference the reading.
    ASSERT_TRUE(read);
    // 77 is the generation snapshotOf puts in when none is given.
    EXPECT_EQ(read->generation, 77u);
    ASSERT_EQ(read->items.size(), 2u);
    // Writing the item again must give the very text it was read from, character for character.
    EXPECT_EQ(itemText(read->items[0]), keyText);
    EXPECT_EQ(itemText(read->items[1]), passwordText);
    EXPECT_TRUE(read->skipped.empty());
}

// A launch reads thousands of items: their list is made once at its size, not grown item by
// item (each growth moved every item read so far), whichever way the text is read.
TEST(SecurityKeychainSnapshotText, TheItemListIsMadeOnceAtItsSize) {
    StoredItem item;
    item.attributes.secClass = SecClass::GenericPassword;
    item.attributes.service = "svc";
    item.attributes.label = SecAttrValue(int64_t{3});
    // Five good entries and the bad one below make six, so the list may have room for six at most.
    std::vector<std::string> items(5, itemText(item));
    items.push_back(R"({"class":"cert"})");  // skipped, yet an entry
    const std::string written = snapshotOf(items);
    // The blanks keep this text from being as written, so it takes the other way of reading. It
    // has no version either, and is still expected to be read.
    const std::string withBlanks = "{ \"generation\": 1, \"items\": [" + itemText(item) + ", " + itemText(item) +
                                   ", " + itemText(item) + "] }";
    for (const std::string& text : {written, withBlanks}) {
        auto read = snapshotFromText(text);
        ASSERT_TRUE(read) << text;
        // Skipped entries count because the size is known before any entry is judged. A list that
        // doubles as it grows would go 1, 2, 4, 8 for the five items, and 8 is over 5 + 1; for the
        // three items with blanks it would reach 4, over 3.
        EXPECT_LE(read->items.capacity(), read->items.size() + read->skipped.size()) << text;
    }
}

// The record's counterpart of snapshotTextOutcome: everything a reading gives, as one text to
// compare.
std::string recordOutcome(const RecordReading& read) {
    std::string out = "kind " + std::to_string(static_cast<int>(read.kind)) + " next " + std::to_string(read.next);
    // For the other kinds only kind and next are compared; what the change member holds then plays
    // no part.
    if (read.kind != RecordReading::Kind::Change) return out;
    out += " change " + std::to_string(static_cast<int>(read.change.kind)) + " n " + std::to_string(read.change.count);
    for (size_t index : read.change.indices) out += " i" + std::to_string(index);
    for (const StoredItem& item : read.change.items) out += "\nitem " + itemToJson(item).dump();
    return out;
}

// A journal record is read the same way: directly when it is as written, and either way with
// the same result, for the generation it follows and for another.
TEST(SecurityKeychainSnapshotText, ARecordReadDirectlyGivesWhatTheParserGives) {
    StoredItem item;
    item.attributes.secClass = SecClass::GenericPassword;
    item.attributes.service = "svc";
    item.attributes.label = SecAttrValue(int64_t{4});
    item.attributes.valueData = bytesOf("data");
    // No kind is set here, so this change has the kind that Change starts with.
    Change add;
    add.items.push_back(item);
    Change set;
    set.kind = Change::Kind::Set;
    // Two positions go with the two items below, and they are not neighbours, so a reading that
    // kept only the first or assumed a run would show.
    set.indices = {0, 3};
    set.items = {item, item};
    Change removal;
    removal.kind = Change::Kind::Remove;
    removal.indices = {2};
    Change count;
    count.kind = Change::Kind::Count;
    count.indices = {1, 5};
    // The count is negative so that its sign has to survive the writing and both readings.
    count.count = -8;
    // The first four are written by changeText for generation 5 and the fifth for 6. The rest are
    // by hand and vary one thing at a time: the type of a member, a missing or repeated member, an
    // unknown op, a blank, or a text that is no object.
    const std::string texts[] = {
        changeText(add, 5),
        changeText(set, 5),
        changeText(removal, 5),
        changeText(count, 5),
        changeText(add, 6),
        R"({"g":5,"i":[],"items":[],"next":9,"op":"fold"})",
        R"({"g":5,"i":[],"items":[],"next":-9,"op":"fold"})",
        R"({"g":5,"op":"fold"})",
        R"({"g":"5","op":"del","i":[1]})",
        R"({"g":5.0,"op":"del","i":[1]})",
        R"({"g":-0,"op":"del","i":[1]})",
        R"({"g":5,"op":7,"i":[1]})",
        R"({"g":5,"op":"move","i":[1]})",
        R"({"g":5,"op":"del","i":[-1]})",
        R"({"g":5,"op":"del","i":1})",
        R"({"g":5,"op":"cnt","i":[1]})",
        R"({"g":5,"op":"add","i":[],"items":{}})",
        R"({"g":5,"op":"add","i":[],"items":[{"class":"x"}]})",
        R"({"g":5,"op":"del","i":[1],"i":[2]})",
        R"({ "g":5,"op":"del","i":[1]})",
        R"({"op":"del","i":[1]})",
        "[1]",
        "5",
        "not JSON",
    };
    for (const std::string& text : texts) {
        // Nearly all the texts name generation 5, so the second pass reads them after a generation
        // they do not follow.
        for (uint64_t generation : {uint64_t{5}, uint64_t{0}}) {
            EXPECT_EQ(recordOutcome(readRecord(text, generation)), recordOutcome(readRecordParsed(text, generation)))
                << text << " after generation " << generation;
        }
    }
    // Agreement alone would also hold if both readings failed alike, so these lines check the
    // values themselves.
    const RecordReading read = readRecord(changeText(set, 5), 5);
    ASSERT_EQ(read.kind, RecordReading::Kind::Change);
    EXPECT_EQ(read.change.indices, (std::vector<size_t>{0, 3}));
    ASSERT_EQ(read.change.items.size(), 2u);
    EXPECT_EQ(itemText(read.change.items[1]), itemText(item));
    // A fold record gives the generation that comes next, here 9, though it follows 5.
    EXPECT_EQ(readRecord(R"({"g":5,"i":[],"items":[],"next":9,"op":"fold"})", 5).next, 9u);
}

}  // namespace
}  // namespace platform::keychain
