#pragma once

namespace platform {

// Key texts of the standard user defaults that the maker's frameworks and the application
// share. Each text is the member's own name.
struct USER_DEFAULT_KEY {
    static constexpr const char UUID[] = "UUID";
    static constexpr const char DEVICE_TOKEN[] = "DEVICE_TOKEN";
    static constexpr const char DB_VERSION[] = "DB_VERSION";
    static constexpr const char DEVICE_BRIGHTNESS[] = "DEVICE_BRIGHTNESS";
    static constexpr const char HOSPITAL_LIST[] = "HOSPITAL_LIST";
    static constexpr const char STORE_HOSPITAL_CD[] = "STORE_HOSPITAL_CD";
    static constexpr const char RECENT_DOMAIN[] = "RECENT_DOMAIN";
    static constexpr const char RECENT_TITLE[] = "RECENT_TITLE";
    static constexpr const char IS_INDEX_PAGE[] = "IS_INDEX_PAGE";
    static constexpr const char OTC_CALLBACK[] = "OTC_CALLBACK";
    static constexpr const char PAYMENT_ACTION[] = "PAYMENT_ACTION";
};

}  // namespace platform
