/*
 * Declares the records exchanged in the two phases of registration, authentication and
 * deregistration, as typed accessors over the key and value store of PembloProRecord. For each
 * operation a ReqReq body is answered by a ReqRes reply, from which PembloProObj takes the
 * contextId and the FIDO message for the ResReq body, answered in turn by a ResRes reply. The
 * accessors name the keys, while the tables in PembloProMessages.cpp decide their kind and whether
 * they are required, so the two must be changed together. Only the authentication result and the
 * authenticator entry add behaviour of their own.
 */
#pragma once
#include <memory>

#include "auth-service-client/messages/PembloProRecord.h"
#include "auth-service-client/messages/PembloProSsoToken.h"

// The bodies the client sends to the authentication server and the replies it reads.
namespace pemblo {

// --- Request bodies --------------------------------------------------------------------------

class PembloProRegReqReq : public PembloProRecord {
    // PembloProMessages.cpp defines the fields() table of this class. PembloProObj::regReqReq
    // fills the record from the received parameters alone, since no server reply exists yet at
    // this point.
    PEMBLO_RECORD(PembloProRegReqReq)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_TEXT_FIELD(phase, Phase)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(clientId, ClientId)
    PEMBLO_TEXT_FIELD(authorizationCode, AuthorizationCode)
    PEMBLO_JSON_FIELD(targetAuthenticators, TargetAuthenticators)
};

// Second body of a registration. None of its fields is optional, so the written dictionary has
// every key, with null for those left unset, such as assertion.
class PembloProRegResReq : public PembloProRecord {
    PEMBLO_RECORD(PembloProRegResReq)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_JSON_FIELD(assertions, Assertions)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_JSON_FIELD(targetAuthenticators, TargetAuthenticators)
    PEMBLO_TEXT_FIELD(phase, Phase)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(assertion, Assertion)
    PEMBLO_JSON_FIELD(extension, Extension)
    PEMBLO_TEXT_FIELD(pushRegId, PushRegId)
};

// First body of an authentication. Its ssoToken is plain text, the ID_TOKEN of a stored token,
// unlike the object of the same name in PembloProAuthResRes. When unset, otpId and ssoToken are
// left out.
class PembloProAuthReqReq : public PembloProRecord {
    PEMBLO_RECORD(PembloProAuthReqReq)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_TEXT_FIELD(phase, Phase)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_JSON_FIELD(targetAuthenticators, TargetAuthenticators)
    PEMBLO_TEXT_FIELD(txData, TxData)
    PEMBLO_TEXT_FIELD(tcType, TcType)
    PEMBLO_TEXT_FIELD(otpId, OtpId)
    PEMBLO_TEXT_FIELD(ssoToken, SsoToken)
    PEMBLO_JSON_FIELD(assertions, Assertions)
    PEMBLO_JSON_FIELD(extension, Extension)
};

// Second body of an authentication. Its contextId and authorizationCode are copied from the first
// reply, which ties the two phases together; if that reply lacked them they are written as null.
// Only otpId can be left out.
class PembloProAuthResReq : public PembloProRecord {
    PEMBLO_RECORD(PembloProAuthResReq)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_JSON_FIELD(assertions, Assertions)
    PEMBLO_TEXT_FIELD(authorizationCode, AuthorizationCode)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(phase, Phase)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_TEXT_FIELD(otpId, OtpId)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
};

// First body of a deregistration. It has no optional field, so a missing list of target
// authenticators is written as null.
class PembloProDeregReqReq : public PembloProRecord {
    PEMBLO_RECORD(PembloProDeregReqReq)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_JSON_FIELD(targetAuthenticators, TargetAuthenticators)
    PEMBLO_TEXT_FIELD(phase, Phase)
};

// Second body of a deregistration. It carries one assertion object where the other second bodies
// carry a list named assertions. An unset assertion or ssoToken is left out, and
// PembloProObj::deregResReq sets no ssoToken.
class PembloProDeregResReq : public PembloProRecord {
    PEMBLO_RECORD(PembloProDeregResReq)
    PEMBLO_TEXT_FIELD(system, System)
    PEMBLO_TEXT_FIELD(username, Username)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_JSON_FIELD(targetAuthenticators, TargetAuthenticators)
    PEMBLO_JSON_FIELD(assertion, Assertion)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_TEXT_FIELD(organization, Organization)
    PEMBLO_TEXT_FIELD(action, Action)
    PEMBLO_TEXT_FIELD(phase, Phase)
    PEMBLO_JSON_FIELD(extension, Extension)
    PEMBLO_TEXT_FIELD(ssoToken, SsoToken)
};

// --- Replies (every field optional but the status) -----------------------------------------

// The status every reply must carry; 0 when a reply was not imported.
#define PEMBLO_STATUS_FIELD                                                                 \
    int64_t pembloStatusCode() const {                                                      \
        auto v = value("pembloStatusCode");                                                 \
        return v && v->is_number_integer() ? v->get<int64_t>() : 0;                         \
    }                                                                                       \
    void setPembloStatusCode(int64_t code) { set("pembloStatusCode", Json(code)); }

// First reply of a registration. The size of the first entry of pembloPolicy sets how many
// assertions the second body gets, and fidoMessage supplies their value. fidoMessage may be of any
// JSON kind but null.
class PembloProRegReqRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProRegReqRes)
    PEMBLO_TEXT_FIELD(systemGroup, SystemGroup)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(pembloPolicy, PembloPolicy)
    PEMBLO_JSON_FIELD(requests, Requests)
    PEMBLO_JSON_FIELD(pembloPolicyDone, PembloPolicyDone)
    PEMBLO_JSON_FIELD(fidoMessage, FidoMessage)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
};

// First reply of an authentication. It is used like the registration's, and its authorizationCode
// is also handed back in the second body.
class PembloProAuthReqRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProAuthReqRes)
    PEMBLO_TEXT_FIELD(systemGroup, SystemGroup)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(pembloPolicy, PembloPolicy)
    PEMBLO_JSON_FIELD(nestedRequests, NestedRequests)
    PEMBLO_TEXT_FIELD(authorizationCode, AuthorizationCode)
    PEMBLO_JSON_FIELD(pembloPolicyDone, PembloPolicyDone)
    PEMBLO_JSON_FIELD(fidoMessage, FidoMessage)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
};

// First reply of a deregistration. It has no pembloPolicy; the type of the first entry in
// nestedRequests decides whether the second body's assertion is filled.
class PembloProDeregReqRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProDeregReqRes)
    PEMBLO_TEXT_FIELD(systemGroup, SystemGroup)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(nestedRequests, NestedRequests)
    PEMBLO_TEXT_FIELD(noAuthentication, NoAuthentication)
    PEMBLO_JSON_FIELD(pembloPolicyDone, PembloPolicyDone)
    PEMBLO_JSON_FIELD(fidoMessage, FidoMessage)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
};

// Final reply of a registration. It has no fidoMessage; further steps are named by nextPolicy and
// nextRequests, whose entries are not checked on import beyond being in a list.
class PembloProRegResRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProRegResRes)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(nextPolicy, NextPolicy)
    PEMBLO_JSON_FIELD(nextRequests, NextRequests)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
};

// Final reply of an authentication. The record stores the token as a JSON object and converts it
// to a PembloProSsoToken only when it is read.
class PembloProAuthResRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProAuthResRes)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(nextPolicy, NextPolicy)
    PEMBLO_JSON_FIELD(nextRequests, NextRequests)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
    PEMBLO_TEXT_FIELD(otp, Otp)
    // The token when the reply's "ssoToken" holds all five fields; none otherwise.
    std::shared_ptr<PembloProSsoToken> ssoToken() const {
        auto v = value("ssoToken");
        // The stored dictionary is converted at each call, so a caller that needs the token
        // several times should keep the pointer.
        return v ? PembloProSsoToken::fromDictionary(*v) : nullptr;
    }
    // A null token clears the field, and being optional it then disappears from the written
    // dictionary. The explicit std::optional gives both branches of the conditional a common type.
    void setSsoToken(const std::shared_ptr<PembloProSsoToken>& token) {
        set("ssoToken", token ? std::optional<Json>(token->toDictionary()) : std::nullopt);
    }

protected:
    // An incomplete token leaves the field empty; the rest of the reply stays.
    void afterImport() override {
        // Testing with ssoToken() applies the same conversion later readers use, so what stays
        // after this step is readable as a token. With four of the five fields present the token
        // is dropped, but status and contextId remain. For a reply without a token, erasing the
        // absent key changes nothing.
        if (!ssoToken()) set("ssoToken", std::nullopt);
    }
};

// Final reply of a deregistration. Further requests come under nestedRequests, not under
// nextRequests as in the other two final replies.
class PembloProDeregResRes : public PembloProRecord {
    PEMBLO_RECORD(PembloProDeregResRes)
    PEMBLO_TEXT_FIELD(contextId, ContextId)
    PEMBLO_STATUS_FIELD
    PEMBLO_JSON_FIELD(nestedRequests, NestedRequests)
    PEMBLO_TEXT_FIELD(errorMessage, ErrorMessage)
    PEMBLO_JSON_FIELD(extension, Extension)
};

#undef PEMBLO_STATUS_FIELD

// --- The authenticator list and the protocol's unused sub-objects ----------------------------

class PembloProAuthenticator : public PembloProRecord {
public:
    // Static, because the constructor passes the table to the base class before the object itself
    // exists.
    static const std::vector<PembloProRecord::Field>& fields();
    // "registered" is never set by the client: it is written as false.
    PembloProAuthenticator() : PembloProRecord(fields()) { set("registered", Json(false)); }
    // The false set by the constructor does not outlast a successful importFrom, which replaces
    // all values: a dictionary without "registered" leaves the field unset, and it is then left
    // out on writing.
    PEMBLO_TEXT_FIELD(aaid, Aaid)
    PEMBLO_JSON_FIELD(userVerification, UserVerification)
    PEMBLO_JSON_FIELD(registered, Registered)
};

// The list is required, so an unset one is written as null, not as []. An import checks that it is
// a list but not what its entries hold.
class PembloProAuthenticatorList : public PembloProRecord {
    PEMBLO_RECORD(PembloProAuthenticatorList)
    PEMBLO_JSON_FIELD(pembloAuthenticatorDatas, PembloAuthenticatorDatas)
};

// Has no accessors, so its values are reached by key. All three keys are required: without
// "osInfo" the import fails.
class PembloProOS : public PembloProRecord {
    PEMBLO_RECORD(PembloProOS)
};
class PembloProDevice : public PembloProRecord {
    PEMBLO_RECORD(PembloProDevice)
};
class PembloProNetwork : public PembloProRecord {
    PEMBLO_RECORD(PembloProNetwork)
};
// The three time fields are optional text, so a time given as a JSON number is dropped on import.
class PembloProFido : public PembloProRecord {
    PEMBLO_RECORD(PembloProFido)
};
// The coordinates accept whole numbers too: an altitude of 12 passes like 12.5, but the text
// "12.5" makes the import fail.
class PembloProLocale : public PembloProRecord {
    PEMBLO_RECORD(PembloProLocale)
};

}  // namespace pemblo
