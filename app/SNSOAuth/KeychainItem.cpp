/*
 * Stores short texts as generic-password items in the keychain, each found by its service and
 * account. Saving reads the item first and then updates or adds it, while reading turns the
 * keychain's status codes into KeychainError values. The setters of the Apple sign-in values go
 * through setValue, which builds an item under currentService() and saves or deletes it. Nothing
 * is cached between calls, so a read reflects what the keychain holds at that moment.
 */
#include "app/SNSOAuth/KeychainItem.h"

#include "app/AppLog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Url.h"
#include "platform/security/Keychain.h"

namespace app {
namespace {

constexpr char kFallbackService[] = "com.velmora.dalvo.signin.apple-keychain1";  // 40 characters

platform::SecAttributes queryOf(const KeychainItem& item) {
    platform::SecAttributes query;
    query.secClass = platform::SecClass::GenericPassword;
    query.service = item.service;
    query.account = item.account;
    // The store has no access groups: an item with one is the same item.
    return query;
}

void setValue(const std::string& account, const std::optional<std::string>& value) {
    KeychainItem item(KeychainItem::currentService(), account);
    if (!value) {
        item.deleteItem();
        return;
    }
    // A filled optional means the save failed. Only the account name is logged, not the value.
    if (item.saveItem(*value)) APP_PRINT("Unable to save %s to keychain.", account.c_str());
}

}  // namespace

std::variant<std::string, KeychainError> KeychainItem::readItem() const {
    auto query = queryOf(*this);
    query.matchLimit = platform::SecMatchLimit::One;
    query.returnAttributes = true;
    query.returnData = true;
    platform::SecItemResult result;
    const platform::OSStatus status = platform::SecItemCopyMatching(query, &result);
    // A missing item is told apart from other failures because saveItem adds a new item only on
    // noPassword.
    if (status == platform::errSecItemNotFound) return KeychainError::noPassword;
    if (status != platform::errSecSuccess) return KeychainError::unhandledError;
    if (!result.data) return KeychainError::unexpectedPasswordData;
    const std::string text(result.data->begin(), result.data->end());
    // The bytes are handed out as text, so they must be valid UTF-8: a lone 0xFF byte gives
    // unexpectedPasswordData.
    if (!platform::isValidUtf8(text)) return KeychainError::unexpectedPasswordData;
    return text;
}

std::optional<KeychainError> KeychainItem::saveItem(const std::string& text) const {
    const platform::Bytes data(text.begin(), text.end());
    auto found = readItem();
    const auto* error = std::get_if<KeychainError>(&found);
    // An item whose data is unreadable is still this item: it is overwritten, or a new
    // value could never be stored again.
    if (!error || *error == KeychainError::unexpectedPasswordData) {
        platform::SecAttributes changes;
        changes.valueData = data;
        if (platform::SecItemUpdate(queryOf(*this), changes) != platform::errSecSuccess)
            return KeychainError::unhandledError;
        return std::nullopt;
    }
    // With an error other than noPassword the item may well exist, so nothing is added and the
    // error goes back unchanged.
    if (*error != KeychainError::noPassword) return *error;
    auto add = queryOf(*this);
    add.valueData = data;
    if (platform::SecItemAdd(add) != platform::errSecSuccess) return KeychainError::unhandledError;
    return std::nullopt;
}

bool KeychainItem::deleteItem() const {
    const platform::OSStatus status = platform::SecItemDelete(queryOf(*this));
    return status == platform::errSecSuccess || status == platform::errSecItemNotFound;
}

// Items are keyed by this name, so values saved under one bundle identifier are not found under
// another.
std::string KeychainItem::currentService() {
    const std::string identifier = platform::Bundle::main().identifier();
    return identifier.empty() ? kFallbackService : identifier;
}

void KeychainItem::setCurrentUserIdentifier(const std::optional<std::string>& value) { setValue("userIdentifier", value); }
void KeychainItem::setCurrentUserFirstName(const std::optional<std::string>& value) { setValue("userFirstName", value); }
void KeychainItem::setCurrentUserLastName(const std::optional<std::string>& value) { setValue("userLastName", value); }
void KeychainItem::setCurrentUserEmail(const std::optional<std::string>& value) { setValue("userEmail", value); }

// The deletes are independent: one that fails does not keep the others from running.
void KeychainItem::deleteAppleValues() {
    setCurrentUserIdentifier(std::nullopt);
    setCurrentUserFirstName(std::nullopt);
    setCurrentUserLastName(std::nullopt);
    setCurrentUserEmail(std::nullopt);
}

}  // namespace app
