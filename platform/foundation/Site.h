#pragma once
// A site: what the pages of one owner share, whatever host of it they come from. The registrable
// domain of a host ("hospital.co.kr" for "www.hospital.co.kr" and "pay.hospital.co.kr", by the
// public suffix list), or the host itself where it has none (an address, "localhost", a public
// suffix's own host).
#include <string>
#include <string_view>

#include "platform/PlatformExport.h"

namespace platform {

// Whether a host is an address (IPv4 digits and dots, or IPv6) rather than a name.
PLATFORM_EXPORT bool isAddressHost(std::string_view host);
// "com", "co.kr", "github.io": names under which anyone may register (lower-cased).
PLATFORM_EXPORT bool isPublicSuffix(const std::string& domain);
// The site of a host name (lower-cased, without a leading dot).
PLATFORM_EXPORT std::string siteOfHost(std::string_view host);
// The site of a page's address: its host's; a page without a host names its scheme ("about:",
// "data:"), one that is no address "?".
PLATFORM_EXPORT std::string siteOfUrl(std::string_view url);

}  // namespace platform
