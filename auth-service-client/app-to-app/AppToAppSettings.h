#pragma once
#include <string>

namespace pemblo {

// The two seeds of the app-to-app one-time codes (5 ASCII characters each, the same in the
// sending and the receiving application). Edition settings "pembloMessageSeed" and
// "pembloSignatureSeed", with these defaults.
inline constexpr const char kMessageSeedSetting[] = "pembloMessageSeed";
inline constexpr const char kSignatureSeedSetting[] = "pembloSignatureSeed";
inline constexpr const char kDefaultMessageSeed[] = "Vx7mQ";
inline constexpr const char kDefaultSignatureSeed[] = "Rk3pZ";

std::string appToAppMessageSeed();
std::string appToAppSignatureSeed();

}  // namespace pemblo
