#pragma once
// Inside the keychain only: the checks an item's JSON form passes, on a parsed JSON tree and
// on the direct reading of a text as the keychain writes it (no blanks, no escapes), which a
// launch uses for its snapshot and journal without building the tree. The direct reader
// declines anything else; the full parser then reads it, so a text both take reads the same.
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/security/KeychainItem.h"

namespace platform::keychain::reading {

// A value as the direct reader takes it: only the kinds the keychain writes (texts without
// escapes, whole numbers, booleans, arrays and objects).
struct FlatMember;
struct FlatValue {
    enum class Kind : uint8_t { Text, Signed, Unsigned, Boolean, Array, Object };
    Kind kind = Kind::Text;
    bool boolean = false;
    uint64_t number = 0;  // Signed: the value's two's complement
    std::string_view text;
    std::vector<FlatMember> members;  // Object; Array, without names
};
struct FlatMember {
    std::string_view name;
    FlatValue value;
};

// The accessors both forms share, as the tree's own predicates answer them.
inline const Json* memberOf(const Json& j, const char* name) {
    auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}
inline bool isObject(const Json& j) { return j.is_object(); }
inline bool isArray(const Json& j) { return j.is_array(); }
inline bool isText(const Json& j) { return j.is_string(); }
inline std::string_view textIn(const Json& j) { return j.get_ref<const std::string&>(); }
inline bool isInteger(const Json& j) { return j.is_number_integer(); }
inline bool isUnsigned(const Json& j) { return j.is_number_unsigned(); }
inline int64_t integerIn(const Json& j) { return j.get<int64_t>(); }
inline uint64_t unsignedIn(const Json& j) { return j.get<uint64_t>(); }
inline bool isBoolean(const Json& j) { return j.is_boolean(); }
inline bool booleanIn(const Json& j) { return j.get<bool>(); }

// Whether two member names are the same. An item's fields all have four-letter names, looked
// up one by one: the first letter tells most apart without a call to compare the rest.
inline bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a.front() == b.front() && a == b));
}
inline const FlatValue* memberOf(const FlatValue& j, const char* name) {
    const std::string_view wanted(name);
    for (const FlatMember& member : j.members) {
        if (sameName(member.name, wanted)) return &member.value;
    }
    return nullptr;
}
inline bool isObject(const FlatValue& j) { return j.kind == FlatValue::Kind::Object; }
inline bool isArray(const FlatValue& j) { return j.kind == FlatValue::Kind::Array; }
inline bool isText(const FlatValue& j) { return j.kind == FlatValue::Kind::Text; }
inline std::string_view textIn(const FlatValue& j) { return j.text; }
// Calls `visit` with each element of an array.
template <class Visit>
void forEachElement(const Json& j, Visit&& visit) {
    for (const Json& element : j) visit(element);
}
template <class Visit>
void forEachElement(const FlatValue& j, Visit&& visit) {
    for (const FlatMember& element : j.members) visit(element.value);
}
// Whether a number equals `value`, as the tree compares numbers.
inline bool numberEquals(const Json& j, uint64_t value) { return j == value; }

// An unsigned number is an integer too, and reads as one the way the tree converts it.
inline bool isInteger(const FlatValue& j) { return j.kind == FlatValue::Kind::Signed || j.kind == FlatValue::Kind::Unsigned; }
inline bool isUnsigned(const FlatValue& j) { return j.kind == FlatValue::Kind::Unsigned; }
inline int64_t integerIn(const FlatValue& j) { return static_cast<int64_t>(j.number); }
inline uint64_t unsignedIn(const FlatValue& j) { return j.number; }
inline bool isBoolean(const FlatValue& j) { return j.kind == FlatValue::Kind::Boolean; }
inline bool booleanIn(const FlatValue& j) { return j.boolean; }
inline bool numberEquals(const FlatValue& j, uint64_t value) {
    if (j.kind == FlatValue::Kind::Unsigned) return j.number == value;
    return j.kind == FlatValue::Kind::Signed && static_cast<int64_t>(j.number) >= 0 && j.number == value;
}

template <class J>
std::optional<SecAttrValue> valueFrom(const J& j) {
    if (!isObject(j)) return std::nullopt;
    const J* n = memberOf(j, "n");
    if (n && isInteger(*n)) return SecAttrValue(integerIn(*n));
    const J* s = memberOf(j, "s");
    if (s && isText(*s)) {
        if (auto d = base64Decode(textIn(*s))) return SecAttrValue(textOf(*d));
    }
    const J* d = memberOf(j, "d");
    if (d && isText(*d)) {
        if (auto decoded = base64Decode(textIn(*d))) return SecAttrValue(*decoded);
    }
    return std::nullopt;
}

template <class J>
std::optional<StoredItem> itemFrom(const J& j, std::string& problem) {
    if (!isObject(j)) {
        problem = "not an object";
        return std::nullopt;
    }
    StoredItem item;
    SecAttributes& a = item.attributes;
    auto field = [&](const char* name) { return memberOf(j, name); };
    auto bad = [&](const char* name) {
        problem = std::string("bad \"") + name + "\"";
        return std::nullopt;
    };
    auto text = [&](const char* name, std::optional<std::string>& out) {
        const J* v = field(name);
        if (!v) return true;
        if (!isText(*v)) return false;
        auto decoded = base64Decode(textIn(*v));
        if (!decoded) return false;
        out = textOf(*decoded);
        return true;
    };
    auto bytes = [&](const char* name, std::optional<Bytes>& out) {
        const J* v = field(name);
        if (!v) return true;
        if (!isText(*v)) return false;
        out = base64Decode(textIn(*v));
        return out.has_value();
    };
    auto value = [&](const char* name, std::optional<SecAttrValue>& out) {
        const J* v = field(name);
        if (!v) return true;
        out = valueFrom(*v);
        return out.has_value();
    };
    // An enumeration stored as its number; only the values the enumeration has.
    auto number = [&](const char* name, int64_t low, int64_t high, std::optional<int64_t>& out) {
        const J* v = field(name);
        if (!v) return true;
        if (!isInteger(*v)) return false;
        int64_t n = integerIn(*v);
        if (n < low || n > high) return false;
        out = n;
        return true;
    };
    constexpr int64_t kLastAccessible = static_cast<int64_t>(SecAttrAccessible::AlwaysThisDeviceOnly);

    const J* cls = field("class");
    if (!cls || !isText(*cls) || (textIn(*cls) != "key" && textIn(*cls) != "genp")) return bad("class");
    a.secClass = textIn(*cls) == "key" ? SecClass::Key : SecClass::GenericPassword;
    if (!text("svce", a.service)) return bad("svce");
    if (!text("acct", a.account)) return bad("acct");
    if (!value("gena", a.generic)) return bad("gena");
    if (!value("labl", a.label)) return bad("labl");
    if (!bytes("atag", a.applicationTag)) return bad("atag");
    std::optional<int64_t> n;
    if (!number("kcls", 0, static_cast<int64_t>(SecAttrKeyClass::Symmetric), n)) return bad("kcls");
    if (n) a.keyClass = static_cast<SecAttrKeyClass>(*n);
    n.reset();
    if (!number("type", 0, static_cast<int64_t>(SecAttrKeyType::RSA), n)) return bad("type");
    if (n) a.keyType = static_cast<SecAttrKeyType>(*n);
    n.reset();
    if (!number("bsiz", 0, 1 << 16, n)) return bad("bsiz");
    if (n) a.keySizeInBits = static_cast<int>(*n);
    n.reset();
    if (!number("tkid", 0, static_cast<int64_t>(SecAttrTokenID::SecureEnclave), n)) return bad("tkid");
    if (n) a.tokenID = static_cast<SecAttrTokenID>(*n);
    n.reset();
    if (!number("pdmn", 0, kLastAccessible, n)) return bad("pdmn");
    if (n) a.accessible = static_cast<SecAttrAccessible>(*n);
    if (const J* acc = field("accc")) {
        if (!isObject(*acc)) return bad("accc");
        const J* p = memberOf(*acc, "p");
        const J* f = memberOf(*acc, "f");
        if (!p || !isInteger(*p) || integerIn(*p) < 0 || integerIn(*p) > kLastAccessible || !f || !isUnsigned(*f)) {
            return bad("accc");
        }
        auto control = std::make_shared<SecAccessControl>();
        control->protection = static_cast<SecAttrAccessible>(integerIn(*p));
        control->flags = unsignedIn(*f);
        a.accessControl = control;
    }
    if (const J* perm = field("perm")) {
        if (!isBoolean(*perm)) return bad("perm");
        a.isPermanent = booleanIn(*perm);
    }
    if (!bytes("data", a.valueData)) return bad("data");
    std::optional<Bytes> identity;
    if (!bytes("klbl", identity)) return bad("klbl");
    item.identity = identity.value_or(Bytes{});
    if (const J* holds = field("hkey")) {
        if (!isBoolean(*holds)) return bad("hkey");
        item.holdsKey = booleanIn(*holds);
    }
    if (item.holdsKey && (a.secClass != SecClass::Key || !a.valueData || !a.keyType || !a.keyClass)) return bad("hkey");
    return item;
}

// Reads the JSON the keychain writes, to a given depth: declines (false) escapes, control
// characters and anything beyond ASCII in texts, blanks, fractions and exponents, numbers past
// 64 bits, null, a name twice in an object and nesting deeper than it was given.
class FlatReader {
public:
    FlatReader(std::string_view text, int deepest) : at_(text.data()), end_(text.data() + text.size()), deepest_(deepest) {}

    bool atEnd() const { return at_ == end_; }

    bool literal(std::string_view text) {
        if (static_cast<size_t>(end_ - at_) < text.size() || std::memcmp(at_, text.data(), text.size()) != 0) return false;
        at_ += text.size();
        return true;
    }

    bool text(std::string_view& out) {
        if (!literal("\"")) return false;
        const char* start = at_;
        for (; at_ < end_; ++at_) {
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '"') {
                out = std::string_view(start, static_cast<size_t>(at_ - start));
                ++at_;
                return true;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        return false;
    }

    bool number(FlatValue& out) {
        const bool negative = literal("-");
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        if (*at_ == '0' && end_ - at_ > 1 && at_[1] >= '0' && at_[1] <= '9') return false;  // a leading zero
        uint64_t value = 0;
        for (; at_ < end_ && *at_ >= '0' && *at_ <= '9'; ++at_) {
            const uint64_t digit = static_cast<uint64_t>(*at_ - '0');
            if (value > (UINT64_MAX - digit) / 10) return false;  // the tree makes it a fraction
            value = value * 10 + digit;
        }
        if (at_ < end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E')) return false;
        if (!negative) {
            out.kind = FlatValue::Kind::Unsigned;
            out.number = value;
            return true;
        }
        if (value > static_cast<uint64_t>(INT64_MAX) + 1) return false;
        out.kind = FlatValue::Kind::Signed;
        out.number = ~value + 1;
        return true;
    }

    // A value at `depth` (0: the outermost).
    bool value(FlatValue& out, int depth) {
        if (at_ == end_) return false;
        switch (*at_) {
            case '"': out.kind = FlatValue::Kind::Text; return text(out.text);
            case '{': return depth < deepest_ && object(out, depth + 1);
            case '[': return depth < deepest_ && array(out, depth + 1);
            case 't':
            case 'f':
                out.kind = FlatValue::Kind::Boolean;
                out.boolean = *at_ == 't';
                return literal(out.boolean ? "true" : "false");
            default: return number(out);
        }
    }

    // An object whose members are at `depth`.
    bool object(FlatValue& out, int depth) {
        out.kind = FlatValue::Kind::Object;
        out.members.clear();
        if (!literal("{")) return false;
        if (literal("}")) return true;
        do {
            FlatMember member;
            if (!text(member.name) || !literal(":") || !value(member.value, depth)) return false;
            // The tree keeps the last of two equal names: left to it.
            for (const FlatMember& earlier : out.members) {
                if (sameName(earlier.name, member.name)) return false;
            }
            out.members.push_back(std::move(member));
        } while (literal(","));
        return literal("}");
    }

    bool array(FlatValue& out, int depth) {
        out.kind = FlatValue::Kind::Array;
        out.members.clear();
        if (!literal("[")) return false;
        if (literal("]")) return true;
        do {
            FlatMember element;
            if (!value(element.value, depth)) return false;
            out.members.push_back(std::move(element));
        } while (literal(","));
        return literal("]");
    }

private:
    const char* at_;
    const char* end_;
    int deepest_;
};

}  // namespace platform::keychain::reading
