/*
 * Gives each record class of the header its table of keys, with the JSON kind of each key and
 * whether it may be absent. PembloProRecord walks the table in both directions: importFrom copies
 * the listed keys and drops the rest, and toDictionary writes no key that is not listed. A key
 * added to a class must therefore be entered here as well, or it is lost on import and never
 * written. The tables hold no values, so the records of one class share a single table. One key
 * can differ in kind between classes: "ssoToken" is text in PembloProAuthReqReq but an object in
 * PembloProAuthResRes.
 */
#include "auth-service-client/messages/PembloProMessages.h"

namespace pemblo {

namespace {
using K = PembloProRecord::Kind;
// An optional key that is absent, null or of the wrong kind does not stop an import, and
// toDictionary leaves an unset one out. For example {"pembloStatusCode": 1, "contextId": 5} still
// imports as a PembloProRegReqRes, but without a contextId, because 5 is not text.
constexpr bool kOpt = true;
// A required key that is absent, null or of the wrong kind makes the whole import fail, and an
// unset one is written as null instead of being left out. Changing a key between kOpt and kReq
// thus alters both which dictionaries are accepted and how a body looks when written.
constexpr bool kReq = false;
}  // namespace

// The macro is variadic because the preprocessor splits its arguments at the commas inside the
// braces; __VA_ARGS__ joins them again into one initializer list. The table is a local static: it
// is built once, at the first call, even when several threads call together, and the returned
// reference stays valid for as long as records use it.
#define PEMBLO_FIELDS(Class, ...)                                                    \
    const std::vector<PembloProRecord::Field>& Class::fields() {                     \
        static const std::vector<PembloProRecord::Field> table{__VA_ARGS__};         \
        return table;                                                                \
    }

// Only authorizationCode can be left out of this body; an unset username, for example, goes out as
// null. Keys are matched and written exactly as spelled in these tables, so renaming one changes
// the JSON itself. In the reply tables further down, {"pembloStatusCode": 5} alone is enough for
// an import, while {"contextId": "c"} alone is refused.
PEMBLO_FIELDS(PembloProRegReqReq, {"action", K::Text, kReq}, {"organization", K::Text, kReq},
              {"phase", K::Text, kReq}, {"serviceId", K::Text, kReq}, {"system", K::Text, kReq},
              {"username", K::Text, kReq}, {"deviceId", K::Text, kReq}, {"clientId", K::Text, kReq},
              {"authorizationCode", K::Text, kOpt}, {"targetAuthenticators", K::List, kReq})

PEMBLO_FIELDS(PembloProRegResReq, {"system", K::Text, kReq}, {"username", K::Text, kReq},
              {"contextId", K::Text, kReq}, {"serviceId", K::Text, kReq}, {"assertions", K::List, kReq},
              {"deviceId", K::Text, kReq}, {"organization", K::Text, kReq},
              {"targetAuthenticators", K::List, kReq}, {"phase", K::Text, kReq}, {"action", K::Text, kReq},
              {"assertion", K::Text, kReq}, {"extension", K::Object, kReq}, {"pushRegId", K::Text, kReq})

PEMBLO_FIELDS(PembloProAuthReqReq, {"action", K::Text, kReq}, {"deviceId", K::Text, kReq},
              {"organization", K::Text, kReq}, {"phase", K::Text, kReq}, {"serviceId", K::Text, kReq},
              {"system", K::Text, kReq}, {"username", K::Text, kReq}, {"targetAuthenticators", K::List, kReq},
              {"txData", K::Text, kReq}, {"tcType", K::Text, kReq}, {"otpId", K::Text, kOpt},
              {"ssoToken", K::Text, kOpt}, {"assertions", K::List, kReq}, {"extension", K::Object, kReq})

PEMBLO_FIELDS(PembloProAuthResReq, {"action", K::Text, kReq}, {"organization", K::Text, kReq},
              {"assertions", K::List, kReq}, {"authorizationCode", K::Text, kReq}, {"contextId", K::Text, kReq},
              {"deviceId", K::Text, kReq}, {"phase", K::Text, kReq}, {"system", K::Text, kReq},
              {"username", K::Text, kReq}, {"otpId", K::Text, kOpt}, {"serviceId", K::Text, kReq})

PEMBLO_FIELDS(PembloProDeregReqReq, {"action", K::Text, kReq}, {"organization", K::Text, kReq},
              {"system", K::Text, kReq}, {"username", K::Text, kReq}, {"deviceId", K::Text, kReq},
              {"serviceId", K::Text, kReq}, {"targetAuthenticators", K::List, kReq}, {"phase", K::Text, kReq})

PEMBLO_FIELDS(PembloProDeregResReq, {"system", K::Text, kReq}, {"username", K::Text, kReq},
              {"deviceId", K::Text, kReq}, {"serviceId", K::Text, kReq}, {"targetAuthenticators", K::List, kReq},
              {"assertion", K::Object, kOpt}, {"contextId", K::Text, kReq}, {"organization", K::Text, kReq},
              {"action", K::Text, kReq}, {"phase", K::Text, kReq}, {"extension", K::Object, kReq},
              {"ssoToken", K::Text, kOpt})

PEMBLO_FIELDS(PembloProRegReqRes, {"systemGroup", K::Text, kOpt}, {"contextId", K::Text, kOpt},
              {"pembloStatusCode", K::Integer, kReq}, {"pembloPolicy", K::List, kOpt}, {"requests", K::List, kOpt},
              {"pembloPolicyDone", K::List, kOpt}, {"fidoMessage", K::Any, kOpt}, {"errorMessage", K::Text, kOpt},
              {"extension", K::Object, kOpt})

PEMBLO_FIELDS(PembloProAuthReqRes, {"systemGroup", K::Text, kOpt}, {"contextId", K::Text, kOpt},
              {"pembloStatusCode", K::Integer, kReq}, {"pembloPolicy", K::List, kOpt},
              {"nestedRequests", K::List, kOpt}, {"authorizationCode", K::Text, kOpt},
              {"pembloPolicyDone", K::List, kOpt}, {"fidoMessage", K::Any, kOpt}, {"errorMessage", K::Text, kOpt},
              {"extension", K::Object, kOpt})

PEMBLO_FIELDS(PembloProDeregReqRes, {"systemGroup", K::Text, kOpt}, {"contextId", K::Text, kOpt},
              {"pembloStatusCode", K::Integer, kReq}, {"nestedRequests", K::List, kOpt},
              {"noAuthentication", K::Text, kOpt}, {"pembloPolicyDone", K::List, kOpt},
              {"fidoMessage", K::Any, kOpt}, {"errorMessage", K::Text, kOpt}, {"extension", K::Object, kOpt})

PEMBLO_FIELDS(PembloProRegResRes, {"contextId", K::Text, kOpt}, {"pembloStatusCode", K::Integer, kReq},
              {"nextPolicy", K::List, kOpt}, {"nextRequests", K::List, kOpt}, {"errorMessage", K::Text, kOpt},
              {"extension", K::Object, kOpt})

PEMBLO_FIELDS(PembloProAuthResRes, {"contextId", K::Text, kOpt}, {"pembloStatusCode", K::Integer, kReq},
              {"ssoToken", K::Object, kOpt}, {"nextPolicy", K::List, kOpt}, {"nextRequests", K::List, kOpt},
              {"errorMessage", K::Text, kOpt}, {"extension", K::Object, kOpt}, {"otp", K::Text, kOpt})

PEMBLO_FIELDS(PembloProDeregResRes, {"contextId", K::Text, kOpt}, {"pembloStatusCode", K::Integer, kReq},
              {"nestedRequests", K::List, kOpt}, {"errorMessage", K::Text, kOpt}, {"extension", K::Object, kOpt})

PEMBLO_FIELDS(PembloProAuthenticator, {"aaid", K::Text, kReq}, {"userVerification", K::Integer, kReq},
              {"registered", K::Boolean, kOpt})

PEMBLO_FIELDS(PembloProAuthenticatorList, {"pembloAuthenticatorDatas", K::List, kReq})

PEMBLO_FIELDS(PembloProOS, {"osInfo", K::Text, kReq}, {"kernalInfo", K::Text, kReq},
              {"applicationInfo", K::Text, kReq})

PEMBLO_FIELDS(PembloProDevice, {"deviceId", K::Text, kReq}, {"cpuInfo", K::Text, kReq},
              {"memoroyInfo", K::Text, kOpt}, {"deviceSerialNumber", K::Text, kReq},
              {"betteryLevel", K::Text, kOpt}, {"phoneNumber", K::Text, kOpt}, {"macAddress", K::Text, kReq})

PEMBLO_FIELDS(PembloProNetwork, {"ip", K::Text, kReq}, {"operatorName", K::Text, kReq},
              {"connectivityType", K::Text, kReq})

PEMBLO_FIELDS(PembloProFido, {"userId", K::Text, kReq}, {"clientVersion", K::Text, kReq},
              {"requestAndResponseTime", K::Text, kOpt}, {"userThinkTime", K::Text, kOpt},
              {"authenticateTime", K::Text, kOpt}, {"ssid", K::Text, kReq}, {"secureStorage", K::Text, kReq})

PEMBLO_FIELDS(PembloProLocale, {"latitude", K::Double, kReq}, {"longitude", K::Double, kReq},
              {"altitude", K::Double, kReq}, {"timeZone", K::Text, kReq}, {"country", K::Text, kReq},
              {"city", K::Text, kReq})

#undef PEMBLO_FIELDS

}  // namespace pemblo
