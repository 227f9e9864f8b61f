#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth-service-client/messages/PembloProRecord.h"

// The records of offline authentication: members of absent values are left out.
namespace pemblo {

// One registered offline authenticator, as the server describes it.
class PembloOfflineTemplateInfo : public PembloProRecord {
    PEMBLO_RECORD(PembloOfflineTemplateInfo)
    PEMBLO_TEXT_FIELD(uafAppId, UafAppId)
    PEMBLO_TEXT_FIELD(uafKeyId, UafKeyId)
    PEMBLO_TEXT_FIELD(uafUsrVrfCd, UafUsrVrfCd)
    PEMBLO_TEXT_FIELD(uafAaid, UafAaid)
    // Base64url without padding of the SHA-256 of the enrolled-set id seen at registration.
    PEMBLO_TEXT_FIELD(templateHash, TemplateHash)
};

// One offline verification, kept until the next request phase carries it to the server.
class PembloOfflineLoggerData : public PembloProRecord {
    PEMBLO_RECORD(PembloOfflineLoggerData)
    PEMBLO_TEXT_FIELD(userId, UserId)
    PEMBLO_TEXT_FIELD(timeStamp, TimeStamp)
    PEMBLO_TEXT_FIELD(tenant, Tenant)
    PEMBLO_TEXT_FIELD(app, App)
    PEMBLO_TEXT_FIELD(serviceId, ServiceId)
    PEMBLO_TEXT_FIELD(targetAuthenticator, TargetAuthenticator)
    PEMBLO_TEXT_FIELD(clientId, ClientId)
    PEMBLO_TEXT_FIELD(transactionIdHash, TransactionIdHash)
};

// The signed offline proof the server checks later.
class PembloOfflineAssertion : public PembloProRecord {
    PEMBLO_RECORD(PembloOfflineAssertion)
    PEMBLO_TEXT_FIELD(timeStamp, TimeStamp)
    int64_t signCount() const {
        auto v = value("signCount");
        return v && v->is_number_integer() ? v->get<int64_t>() : 0;
    }
    void setSignCount(int64_t count) { set("signCount", Json(count)); }
    PEMBLO_TEXT_FIELD(signature, Signature)
    PEMBLO_TEXT_FIELD(transactionIdHash, TransactionIdHash)
    PEMBLO_TEXT_FIELD(userId, UserId)
    PEMBLO_TEXT_FIELD(deviceId, DeviceId)
    PEMBLO_TEXT_FIELD(targetAuthenticator, TargetAuthenticator)
    PEMBLO_TEXT_FIELD(keyProtection, KeyProtection)
};

}  // namespace pemblo
