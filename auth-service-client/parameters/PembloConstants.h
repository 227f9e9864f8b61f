/*
 * Holds the shared texts and numbers for operations, offline authenticator types, action codes and
 * parameter keys. Several of them also end up in stored data or in dictionaries, so changing a
 * value affects more than the code that compares it.
 */
#pragma once

// Names the sign-in glue and the library agree on.
namespace pemblo {

// Operation names, compared by value.
inline constexpr const char kOperationRegistration[] = "REGISTRATION";
// These are char arrays, so == between two of them compares addresses; one side has to be a
// std::string for a comparison by value.
inline constexpr const char kOperationAuthentication[] = "AUTHENTICATION";
inline constexpr const char kOperationGetAuthenticators[] = "GETAUTHENTICATORS";
inline constexpr const char kOperationConfirmation[] = "CONFIRMATION";
inline constexpr const char kOperationDeregistration[] = "DEREGISTRATION";
inline constexpr const char kOperationOfflineGetAuthenticators[] = "OFFLINE_GETAUTHENTICATORS";

// Offline authenticator types.
inline constexpr const char kOfflineFingerprint[] = "offline-fingerprint";
// The type texts are part of the template info entry names, so a changed text no longer finds
// entries stored under the old one.
inline constexpr const char kOfflineFace[] = "offline-face";
inline constexpr const char kOfflineVoice[] = "offline-voice";
inline constexpr const char kOfflineFaceVoice[] = "offline-face-voice";
inline constexpr const char kOfflinePasscode[] = "offline-passcode";
// The capital "I" counts, as comparisons and entry names are case-sensitive.
inline constexpr const char kOfflineFaceId[] = "offline-face-Id";

// Action codes of the running operation.
inline constexpr long long kActionRegistration = 0;
inline constexpr long long kActionAuthentication = 1;
// The codes are not consecutive: no constant here has the value 2.
inline constexpr long long kActionConfirmation = 3;
inline constexpr long long kActionDeregistration = 4;
inline constexpr long long kActionUnknown = -1;

// Keys of the parameter dictionary.
namespace param {
inline constexpr const char kOperation[] = "operation";
// PembloParameters fills this key from its user id.
inline constexpr const char kUsername[] = "username";
inline constexpr const char kServiceId[] = "serviceId";
inline constexpr const char kClientId[] = "clientId";
inline constexpr const char kDeviceId[] = "deviceId";
inline constexpr const char kAuthorizationCode[] = "authorizationCode";
// Holds an array of texts, unlike most keys here.
inline constexpr const char kTargetAuthenticators[] = "targetAuthenticators";
inline constexpr const char kTenant[] = "tenant";
inline constexpr const char kApp[] = "app";
inline constexpr const char kTxData[] = "txData";
inline constexpr const char kTcType[] = "tcType";
inline constexpr const char kOtpId[] = "otpId";
inline constexpr const char kTransactionIdHash[] = "transactionIdHash";
inline constexpr const char kHttpHeaderValues[] = "httpHeaderValues";
inline constexpr const char kAction[] = "action";
inline constexpr const char kExtension[] = "extension";
}  // namespace param

}  // namespace pemblo
