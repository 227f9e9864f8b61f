#pragma once
#include <cstdint>
#include <string>

namespace fidoclient {

// UAF client error codes carried as "errorCode" in every answer document.
inline constexpr int16_t kUafNoError = 0;
inline constexpr int16_t kUafUserCancelled = 3;
inline constexpr int16_t kUafUnsupportedVersion = 4;
inline constexpr int16_t kUafNoSuitableAuthenticator = 5;
inline constexpr int16_t kUafUntrustedFacetId = 7;
inline constexpr int16_t kUafUnknown = 255;

// Detailed statuses ("vantrellStatusCode"). The top hex digit names the layer: 3 the client
// half, 4 the relying-party half.
inline constexpr uint32_t kStatusClientOk = 0x30000;
inline constexpr uint32_t kStatusUserCancelled = 0x30003;
inline constexpr uint32_t kStatusNoSuitableAuthenticator = 0x30005;
inline constexpr uint32_t kStatusUnsupportedVersion = 0x30006;
inline constexpr uint32_t kStatusUntrustedFacetId = 0x30007;
inline constexpr uint32_t kStatusDeregisterAaidUnknown = 0x30032;
inline constexpr uint32_t kStatusGetInfoFailed = 0x30052;
inline constexpr uint32_t kStatusChosenGroupMissing = 0x30053;
inline constexpr uint32_t kStatusBadRequest = 0x30200;
inline constexpr uint32_t kStatusUnknownOperation = 0x30202;
inline constexpr uint32_t kStatusAsmRequestMissing = 0x30203;
inline constexpr uint32_t kStatusAssertionUnbuildable = 0x30204;
inline constexpr uint32_t kStatusResponseUnbuildable = 0x30205;
inline constexpr uint32_t kStatusNextPolicyExhausted = 0x30206;
inline constexpr uint32_t kStatusFinalChallengeFailed = 0x30210;
inline constexpr uint32_t kStatusAsmRequestUnwritable = 0x30230;
inline constexpr uint32_t kStatusAsmResponseUnreadable = 0x30231;
inline constexpr uint32_t kStatusTransportUnreadable = 0x30232;
inline constexpr uint32_t kStatusJsonInvalid = 0x30239;
inline constexpr uint32_t kStatusClientBusy = 0x30303;
inline constexpr uint32_t kStatusNoClientInstance = 0x40300;
inline constexpr uint32_t kStatusAnswerUnreadable = 0x40301;
inline constexpr uint32_t kStatusRelyingPartyBusy = 0x40303;

inline constexpr const char kFidoLogTag[] = "FidoClient";

// "Occurred an error : 0x30005": the one log line of a failure, status in five hex digits.
std::string occurredErrorText(uint32_t status);
void logOccurredError(uint32_t status);
void logFido(const std::string& message);

}  // namespace fidoclient
