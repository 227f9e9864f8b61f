#include "platform/security/KeychainItem.h"

#include <memory>

namespace platform::keychain {

namespace {

// Texts are kept as base64 of their bytes: an item's text need not be valid UTF-8.

std::string textToJson(const std::string& text) { return base64Encode(bytesOf(text)); }

Json valueToJson(const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) return Json{{"n", *n}};
    if (auto s = std::get_if<std::string>(&value)) return Json{{"s", textToJson(*s)}};
    return Json{{"d", base64Encode(std::get<Bytes>(value))}};
}

std::optional<SecAttrValue> valueFromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    if (j.contains("n") && j["n"].is_number_integer()) return SecAttrValue(j["n"].get<int64_t>());
    if (j.contains("s") && j["s"].is_string()) {
        if (auto d = base64Decode(j["s"].get<std::string>())) return SecAttrValue(textOf(*d));
    }
    if (j.contains("d") && j["d"].is_string()) {
        if (auto d = base64Decode(j["d"].get<std::string>())) return SecAttrValue(*d);
    }
    return std::nullopt;
}

}  // namespace

Json itemToJson(const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    Json j = Json::object();
    j["class"] = a.secClass == SecClass::Key ? "key" : "genp";
    if (a.service) j["svce"] = textToJson(*a.service);
    if (a.account) j["acct"] = textToJson(*a.account);
    if (a.generic) j["gena"] = valueToJson(*a.generic);
    if (a.label) j["labl"] = valueToJson(*a.label);
    if (a.applicationTag) j["atag"] = base64Encode(*a.applicationTag);
    if (a.keyClass) j["kcls"] = static_cast<int>(*a.keyClass);
    if (a.keyType) j["type"] = static_cast<int>(*a.keyType);
    if (a.keySizeInBits) j["bsiz"] = *a.keySizeInBits;
    if (a.tokenID) j["tkid"] = static_cast<int>(*a.tokenID);
    if (a.accessible) j["pdmn"] = static_cast<int>(*a.accessible);
    if (a.accessControl) {
        j["accc"] = Json{{"p", static_cast<int>(a.accessControl->protection)}, {"f", a.accessControl->flags}};
    }
    if (a.isPermanent) j["perm"] = *a.isPermanent;
    if (a.valueData) j["data"] = base64Encode(*a.valueData);
    if (!item.identity.empty()) j["klbl"] = base64Encode(item.identity);
    if (item.holdsKey) j["hkey"] = true;
    return j;
}

namespace {

// Every text value is base64 or a fixed word, so nothing needs escaping.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    out += text;
    out += '"';
}

void appendValueJson(std::string& out, const SecAttrValue& value) {
    if (auto n = std::get_if<int64_t>(&value)) {
        out += "{\"n\":" + std::to_string(*n) + "}";
    } else if (auto t = std::get_if<std::string>(&value)) {
        out += "{\"s\":";
        appendQuoted(out, textToJson(*t));
        out += '}';
    } else {
        out += "{\"d\":";
        appendQuoted(out, base64Encode(std::get<Bytes>(value)));
        out += '}';
    }
}

}  // namespace

void appendItemJson(std::string& out, const StoredItem& item) {
    const SecAttributes& a = item.attributes;
    out += "{\"class\":";
    out += a.secClass == SecClass::Key ? "\"key\"" : "\"genp\"";
    auto key = [&](const char* name) {
        out += ",\"";
        out += name;
        out += "\":";
    };
    auto number = [&](const char* name, auto value) {
        key(name);
        out += std::to_string(value);
    };
    if (a.service) {
        key("svce");
        appendQuoted(out, textToJson(*a.service));
    }
    if (a.account) {
        key("acct");
        appendQuoted(out, textToJson(*a.account));
    }
    if (a.generic) {
        key("gena");
        appendValueJson(out, *a.generic);
    }
    if (a.label) {
        key("labl");
        appendValueJson(out, *a.label);
    }
    if (a.applicationTag) {
        key("atag");
        appendQuoted(out, base64Encode(*a.applicationTag));
    }
    if (a.keyClass) number("kcls", static_cast<int>(*a.keyClass));
    if (a.keyType) number("type", static_cast<int>(*a.keyType));
    if (a.keySizeInBits) number("bsiz", *a.keySizeInBits);
    if (a.tokenID) number("tkid", static_cast<int>(*a.tokenID));
    if (a.accessible) number("pdmn", static_cast<int>(*a.accessible));
    if (a.accessControl) {
        key("accc");
        out += "{\"p\":" + std::to_string(static_cast<int>(a.accessControl->protection)) +
               ",\"f\":" + std::to_string(a.accessControl->flags) + "}";
    }
    if (a.isPermanent) {
        key("perm");
        out += *a.isPermanent ? "true" : "false";
    }
    if (a.valueData) {
        key("data");
        appendQuoted(out, base64Encode(*a.valueData));
    }
    if (!item.identity.empty()) {
        key("klbl");
        appendQuoted(out, base64Encode(item.identity));
    }
    if (item.holdsKey) {
        key("hkey");
        out += "true";
    }
    out += '}';
}

std::optional<StoredItem> itemFromJson(const Json& j, std::string& problem) {
    if (!j.is_object()) {
        problem = "not an object";
        return std::nullopt;
    }
    StoredItem item;
    SecAttributes& a = item.attributes;
    auto field = [&](const char* name) -> const Json* {
        auto it = j.find(name);
        return it == j.end() ? nullptr : &*it;
    };
    auto bad = [&](const char* name) {
        problem = std::string("bad \"") + name + "\"";
        return std::nullopt;
    };
    auto text = [&](const char* name, std::optional<std::string>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_string()) return false;
        auto decoded = base64Decode(v->get<std::string>());
        if (!decoded) return false;
        out = textOf(*decoded);
        return true;
    };
    auto bytes = [&](const char* name, std::optional<Bytes>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_string()) return false;
        out = base64Decode(v->get<std::string>());
        return out.has_value();
    };
    auto value = [&](const char* name, std::optional<SecAttrValue>& out) {
        const Json* v = field(name);
        if (!v) return true;
        out = valueFromJson(*v);
        return out.has_value();
    };
    // An enumeration stored as its number; only the values the enumeration has.
    auto number = [&](const char* name, int64_t low, int64_t high, std::optional<int64_t>& out) {
        const Json* v = field(name);
        if (!v) return true;
        if (!v->is_number_integer()) return false;
        int64_t n = v->get<int64_t>();
        if (n < low || n > high) return false;
        out = n;
        return true;
    };
    constexpr int64_t kLastAccessible = static_cast<int64_t>(SecAttrAccessible::AlwaysThisDeviceOnly);

    const Json* cls = field("class");
    if (!cls || !cls->is_string() || (*cls != "key" && *cls != "genp")) return bad("class");
    a.secClass = *cls == "key" ? SecClass::Key : SecClass::GenericPassword;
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
    if (const Json* acc = field("accc")) {
        if (!acc->is_object()) return bad("accc");
        auto p = acc->find("p");
        auto f = acc->find("f");
        if (p == acc->end() || !p->is_number_integer() || p->get<int64_t>() < 0 || p->get<int64_t>() > kLastAccessible ||
            f == acc->end() || !f->is_number_unsigned()) {
            return bad("accc");
        }
        auto control = std::make_shared<SecAccessControl>();
        control->protection = static_cast<SecAttrAccessible>(p->get<int64_t>());
        control->flags = f->get<uint64_t>();
        a.accessControl = control;
    }
    if (const Json* perm = field("perm")) {
        if (!perm->is_boolean()) return bad("perm");
        a.isPermanent = perm->get<bool>();
    }
    if (!bytes("data", a.valueData)) return bad("data");
    std::optional<Bytes> identity;
    if (!bytes("klbl", identity)) return bad("klbl");
    item.identity = identity.value_or(Bytes{});
    if (const Json* holds = field("hkey")) {
        if (!holds->is_boolean()) return bad("hkey");
        item.holdsKey = holds->get<bool>();
    }
    if (item.holdsKey && (a.secClass != SecClass::Key || !a.valueData || !a.keyType || !a.keyClass)) return bad("hkey");
    return item;
}

}  // namespace platform::keychain
