/*
 * Reduces a host or a page's address to its site with libpsl's public suffix list. siteOfUrl
 * parses the address and hands its host to siteOfHost, which lower-cases it, drops leading dots
 * and looks up the registrable domain.
 */
#include "platform/foundation/Site.h"

#include <libpsl.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/Url.h"

namespace platform {

namespace {

// The public suffix list (the system's file when newer than the library's own copy).
const psl_ctx_t* publicSuffixes() {
    static const psl_ctx_t* list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return list;
}

}  // namespace

bool isAddressHost(std::string_view host) {
    // A colon alone decides for IPv6, so the host must come without a port.
    if (host.find(':') != std::string_view::npos) return true;
    return !host.empty() &&
           std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

bool isPublicSuffix(const std::string& domain) {
    const psl_ctx_t* list = publicSuffixes();
    // Without the no-star flag an unlisted single label such as "localhost" would count as a
    // public suffix.
    return list && psl_is_public_suffix2(list, domain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

std::string siteOfHost(std::string_view host) {
    std::string h(host);
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!h.empty() && h.front() == '.') h.erase(0, 1);
    // Addresses leave before the lookup, which would cut them at the dots as it does names.
    if (h.empty() || isAddressHost(h)) return h;
    const psl_ctx_t* list = publicSuffixes();
    const char* registrable = list ? psl_registrable_domain(list, h.c_str()) : nullptr;
    // The answer points into h, so it is copied before h goes.
    return registrable ? std::string(registrable) : h;
}

std::string siteOfUrl(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed) return "?";
    if (parsed->host.empty()) return parsed->scheme + ":";
    return siteOfHost(parsed->host);
}

}  // namespace platform
