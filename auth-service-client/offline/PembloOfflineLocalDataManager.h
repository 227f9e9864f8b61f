#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth-service-client/offline/PembloOfflineRecords.h"
#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// The offline data of an account in the offline secure store: template infos per type, the
// log of offline verifications, and the offline assertion. "params" is the operation's
// parameter dictionary ("tenant", "app", "clientId", "username", "serviceId",
// "targetAuthenticators", "txData", "transactionIdHash", "deviceId").
class PembloOfflineLocalDataManager {
public:
    static bool saveLog(const Json& params);
    static bool isExistTemplateInfo(const Json& params, const std::string& offlinePolicyName);
    // The template info of the type params["targetAuthenticators"][0].
    static std::shared_ptr<PembloOfflineTemplateInfo> getTemplateInfo(const Json& params);
    static bool removeTemplateInfo(const std::string& tenant, const std::string& app, const std::string& clientId,
                                   const std::string& userId, const std::string& removeInfo);
    // The log list as a compact JSON array text; none without a readable list.
    static std::optional<std::string> getLogDataListJson(const Json& params);
    static bool removeLogDataList(const Json& params);
    // Stores each record of the JSON array text under its type; nothing when the text is not
    // an array of template infos.
    static void storeOfflineTemplateInfoList(const std::string& list, const std::string& tenant,
                                             const std::string& app, const std::string& clientId,
                                             const std::string& userId);
    static bool removeOfflineAllInfo(const std::string& tenant, const std::string& app, const std::string& clientId,
                                     const std::string& userId);
    // True only when both the key and the seed were removed.
    static bool removeOfflineKeyInfo(const std::string& tenant, const std::string& app, const std::string& clientId,
                                     const std::string& userId);
    // The base64url (padded) text of the signed assertion record, or none.
    static std::optional<std::string> makeOfflineAssertionWithRuvAvizadidud(const Json& params,
                                                                             const std::string& targetOfflineAuthenticators);

    // --- Shared with the state machine --------------------------------------------------
    // A parameter as text; "" when absent or not a text.
    static std::string text(const Json& params, const char* key);
    // Whole seconds since 1970 times 1000, as decimal text.
    static std::string timeText();
    // The template-list parser: none unless every element is a template info.
    static std::optional<std::vector<std::shared_ptr<PembloOfflineTemplateInfo>>> parseTemplateList(
        const std::string& list);
    // The names under which the registration hash of a template may have been written: the
    // key id as the authenticator writes it (padded), then as the server sent it.
    static std::vector<std::string> registrationHashNames(const PembloOfflineTemplateInfo& info);
    static std::string templateInfoName(const std::string& tenant, const std::string& app,
                                        const std::string& clientId, const std::string& userId,
                                        const std::string& type);
    static std::string logName(const std::string& tenant, const std::string& app, const std::string& clientId,
                               const std::string& userId);
};

}  // namespace pemblo
