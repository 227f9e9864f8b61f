#pragma once
#include <optional>
#include <string>
#include <variant>

namespace app {

enum class KeychainError { noPassword, unexpectedPasswordData, unexpectedItemData, unhandledError };

// One generic-password item of the keychain holding a UTF-8 text.
class KeychainItem {
public:
    KeychainItem(std::string service, std::string account, std::optional<std::string> accessGroup = std::nullopt)
        : service(std::move(service)), accessGroup(std::move(accessGroup)), account(std::move(account)) {}

    std::string service;
    std::optional<std::string> accessGroup;
    std::string account;

    std::variant<std::string, KeychainError> readItem() const;
    // Creates or updates the item; none on success.
    std::optional<KeychainError> saveItem(const std::string& text) const;
    // Removes the item; a missing item counts as removed. False on another failure.
    bool deleteItem() const;

    // The service of the Apple sign-in values: the bundle identifier, or a fixed text.
    static std::string currentService();

    // The four Apple sign-in values. Setting a text saves it, none deletes the item;
    // neither ever fails toward the caller (a failed save is logged).
    static void setCurrentUserIdentifier(const std::optional<std::string>& value);
    static void setCurrentUserFirstName(const std::optional<std::string>& value);
    static void setCurrentUserLastName(const std::optional<std::string>& value);
    static void setCurrentUserEmail(const std::optional<std::string>& value);
    static void deleteAppleValues();
};

}  // namespace app
