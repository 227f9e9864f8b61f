/*
 * Decides which facet ID a caller may act under for an AppID, downloading the AppID's facet list
 * when the two strings alone do not settle it. determineFacetId checks the AppID, asks the agent
 * for the list, has the validator filter its IDs and looks for the origin among them. The agent
 * answers from its cache or lets the connector fetch the document, parses it and stores the
 * result. Shared state is the agent's cache and the manager's agent pointer, each behind its own
 * mutex, and the atomic time-out. A step that fails ends in none, which refuses the caller.
 */
#include "fido-client/TrustedFacets.h"

#include <atomic>

#include "fido-client/FidoStatus.h"
#include "fido-client/UafJson.h"
#include "platform/foundation/Url.h"

namespace fidoclient {

namespace {

// Atomic because one thread may set the time-out while another builds a request. It is 60 seconds
// until setTimeout is called.
std::atomic<double>& connectorTimeout() {
    static std::atomic<double> seconds{60.0};
    return seconds;
}

// The scheme exactly as written: the URL parser lower-cases it, and "HTTPS" must not pass.
std::optional<std::string> writtenScheme(const std::string& text) {
    if (!platform::Url::parse(text)) return std::nullopt;
    return text.substr(0, text.find(':'));
}

// An empty optional never equals a string, so text that is no URL gives false without a check of
// its own.
bool isHttpsUrl(const std::string& text) { return writtenScheme(text) == std::string("https"); }

constexpr const char kRedirectAuthorizedField[] = "FIDO-AppID-Redirect-Authorized";

}  // namespace

// --- Records ---------------------------------------------------------------------------

std::shared_ptr<ZOR_FIDO_TrustedFacets> ZOR_FIDO_TrustedFacets::newBuilder(std::shared_ptr<ZOR_FIDO_AsmVersion> version,
                                                                           std::vector<std::string> ids) {
    auto record = std::make_shared<ZOR_FIDO_TrustedFacets>();
    record->setVersion(std::move(version));
    record->setIds(std::move(ids));
    return record;
}

std::shared_ptr<ZOR_FIDO_TrustedFacets> ZOR_FIDO_TrustedFacets::fromJson(const std::optional<std::string>& text) {
    if (!text) {
        logFido("ZOR_FIDO_TrustedFacets fromJson data is nil");
        return nullptr;
    }
    // An error page that happens to be a bare JSON value is no list document either.
    std::optional<Json> document = platform::json::parseObject(*text);
    if (!document) return nullptr;
    std::vector<std::string> ids;
    auto entries = document->find("trustedFacets");
    if (entries != document->end() && entries->is_array()) {
        for (const Json& entry : *entries) {
            if (!entry.is_object()) continue;
            auto list = entry.find("ids");
            if (list == entry.end() || !list->is_array()) continue;
            for (const Json& id : *list) {
                if (id.is_string()) ids.push_back(id.get<std::string>());
            }
        }
    }
    return newBuilder(std::make_shared<ZOR_FIDO_AsmVersion>(), std::move(ids));
}

std::optional<std::string> ZOR_FIDO_TrustedFacets::toJson() const {
    Json ids = Json::array();
    for (const auto& id : ids_) ids.push_back(id);
    Json version = version_ ? version_->toDictionary() : Json(nullptr);
    // The builder checks the whole value first, so an ID that is not valid UTF-8 gives none and a
    // reported failure instead of text.
    return ZOR_FIDO_JsonBuilder::build(Json{{"version", version}, {"ids", ids}});
}

std::shared_ptr<ZOR_FIDO_TrustedFacetsList> ZOR_FIDO_TrustedFacetsList::newBuilder(
    std::shared_ptr<ZOR_FIDO_TrustedFacets> trustedFacets) {
    auto record = std::make_shared<ZOR_FIDO_TrustedFacetsList>();
    record->setTrustedFacets(std::move(trustedFacets));
    return record;
}

std::shared_ptr<ZOR_FIDO_TrustedFacetsList> ZOR_FIDO_TrustedFacetsList::fromJson(const std::optional<std::string>&) {
    return nullptr;
}

std::optional<std::string> ZOR_FIDO_TrustedFacetsList::toJson() const {
    Json facets = Json(nullptr);
    if (trustedFacets_) {
        auto text = trustedFacets_->toJson();
        if (!text) return std::nullopt;
        // The record's text is parsed back so that it nests as an object; put in as it is, it
        // would become a quoted string. A missing record is written as null.
        facets = platform::json::parse(*text).value_or(Json(nullptr));
    }
    return ZOR_FIDO_JsonBuilder::build(Json{{"trustedFacets", facets}});
}

// --- Connector ---------------------------------------------------------------------------

double ZOR_FIDO_DefaultConnector_Client::getTimeout() { return connectorTimeout().load(); }

void ZOR_FIDO_DefaultConnector_Client::setTimeout(double seconds) { connectorTimeout().store(seconds); }

platform::HttpRequest ZOR_FIDO_DefaultConnector_Client::getInit(const std::string& url, const std::string& data) const {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.setHeader("Accept", "application/fido.trusted-apps+json");
    request.body = platform::bytesOf(data);
    // Read when the request is built, so a later setTimeout has no effect on this request.
    request.timeoutSeconds = getTimeout();
    // The list's owner vouches for a redirect with this field; without it the list could be
    // served by whoever the first server points at. (The session refuses any redirect that
    // leaves https.)
    request.allowRedirect = [](const platform::HttpResponse& redirect, const std::string&) {
        auto vouched = redirect.header(kRedirectAuthorizedField);
        // The comparison is exact: a missing field or "True" refuses the redirect.
        return vouched && *vouched == "true";
    };
    request.maxBodyBytes = kMaxFacetListBytes;
    return request;
}

std::optional<platform::Bytes> ZOR_FIDO_DefaultConnector_Client::sendSynchronousRequestData(
    const platform::HttpRequest& request, platform::HttpResponse* response, int* error) {
    // The shared session verifies the server's certificate and host name on every transfer.
    platform::HttpResponse received = platform::HttpSession::shared().send(request);
    if (error) *error = received.errorCode;
    std::optional<platform::Bytes> body;
    // An HTTP error status still gives a body here, since this step judges only the transport; get
    // sorts out the statuses.
    if (received.ok() && received.status != 0) body = received.body;
    // The move must come after the body was copied above, or the returned body could be empty. The
    // response is handed back on failure too.
    if (response) *response = std::move(received);
    return body;
}

std::optional<std::string> ZOR_FIDO_DefaultConnector_Client::get(const std::string& url, const std::string& data) {
    platform::HttpResponse response;
    int error = 0;
    auto body = sendSynchronousRequestData(getInit(url, data), &response, &error);
    if (!body) return std::nullopt;
    // An error status carries the server's error page, not the relying party's list.
    if (response.status < 200 || response.status > 299) return std::nullopt;
    std::string text = platform::textOf(*body);
    if (!platform::isValidUtf8(text)) return std::nullopt;
    return text;
}

// --- Agent ---------------------------------------------------------------------------------

ZOR_FIDO_UafTrustedFacetAgent& ZOR_FIDO_UafTrustedFacetAgent::getInstance() {
    static ZOR_FIDO_UafTrustedFacetAgent instance;
    return instance;
}

void ZOR_FIDO_UafTrustedFacetAgent::resetForTesting() {
    auto& agent = getInstance();
    std::lock_guard<std::mutex> lock(agent.mutex_);
    agent.cache_.clear();
}

std::shared_ptr<ZOR_FIDO_TrustedFacetsList> ZOR_FIDO_UafTrustedFacetAgent::getTrustedFacetsList(const std::string& appId) {
    // No lock is held during the download, because lookup and store each lock for themselves. Two
    // threads that miss together may both fetch, and the later store stays.
    auto cached = getCachedFacetsList(appId);
    // A cached list without a facets record counts as a miss, so a document that could not be read
    // is fetched again at the next call.
    if (cached && cached->getTrustedFacetsList()) return cached;

    ZOR_FIDO_DefaultConnector_Client connector;
    std::optional<std::string> text = connector.get(appId, "");
    // A failed transfer leaves the cache as it was.
    if (!text) {
        logFido("mDefaultConnector is invalid");
        return nullptr;
    }
    // The list itself is never null here, but the record inside is when the text was no JSON
    // object. Callers have to test both, as determineFacetId does.
    auto list = ZOR_FIDO_TrustedFacetsList::newBuilder(ZOR_FIDO_TrustedFacets::fromJson(text));
    cacheFacetsList(appId, list);
    return list;
}

void ZOR_FIDO_UafTrustedFacetAgent::cacheFacetsList(const std::string& appId,
                                                     std::shared_ptr<ZOR_FIDO_TrustedFacetsList> list) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing first keeps the cache at one entry: storing B after A drops A. It also means that a
    // null list empties the cache.
    cache_.clear();
    if (list) {
        cache_[appId] = std::move(list);
    } else {
        logFido("cacheFacetsList is nil");
    }
}

std::shared_ptr<ZOR_FIDO_TrustedFacetsList> ZOR_FIDO_UafTrustedFacetAgent::getCachedFacetsList(const std::string& appId) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(appId);
    // The shared pointer keeps the list alive for the caller even if another thread clears the
    // cache right afterwards.
    return it == cache_.end() ? nullptr : it->second;
}

// --- Validator -------------------------------------------------------------------------------

std::optional<std::vector<std::string>> ZOR_FIDO_UafTrustedFacetValidator::getValidatedFacetIdList(
    const std::shared_ptr<ZOR_FIDO_TrustedFacets>& trustedFacets, const std::string&) {
    logFido("getValidatedFacetIdList");
    if (!trustedFacets) {
        logFido("trustedFacets is nil");
        return std::nullopt;
    }
    std::vector<std::string> usable;
    for (const auto& id : trustedFacets->getIdList()) {
        if (isHttpsUrl(id) || ZOR_FIDO_TrustedFacetManager::isiOSFacetId(id)) usable.push_back(id);
    }
    return usable;
}

// --- Manager -----------------------------------------------------------------------------------

ZOR_FIDO_TrustedFacetManager& ZOR_FIDO_TrustedFacetManager::getInstance() {
    static ZOR_FIDO_TrustedFacetManager instance;
    return instance;
}

bool ZOR_FIDO_TrustedFacetManager::isiOSFacetId(const std::string& facetId) {
    // With start position 0, rfind can match only at the beginning, so this is a case-sensitive
    // prefix test that does not search the rest of the text.
    return facetId.rfind(kIosFacetPrefix, 0) == 0;
}

bool ZOR_FIDO_TrustedFacetManager::validAppId(const std::optional<std::string>& appId) {
    if (!appId || appId->empty()) {
        logFido("appId is nil");
        return false;
    }
    std::optional<platform::Url> url = platform::Url::parse(*appId);
    if (!url) {
        logFido("url is nil");
        return false;
    }
    // Compares the scheme as written and not the parsed one, which is already in lower case and
    // would let "HTTPS" through.
    if (writtenScheme(*appId) != std::string("https")) {
        logFido("appIdScheme is nil");
        return false;
    }
    if (url->host.empty()) {
        logFido("appIdHostName is nil");
        return false;
    }
    return true;
}

std::optional<std::string> ZOR_FIDO_TrustedFacetManager::determineFacetId(
    const std::optional<std::string>& appId, const std::optional<std::string>& origin,
    const std::shared_ptr<ZOR_FIDO_AsmVersion>& uafMessageVersion, ZOR_FIDO_TrustedFacetAgent* agent) {
    {
        // The lock covers only this store, so a slow download does not block other callers. The
        // rest of the call uses its own agent parameter, and a concurrent call with another agent
        // cannot change its outcome.
        std::lock_guard<std::mutex> lock(mutex_);
        mAgent_ = agent;
    }
    if (!uafMessageVersion || !origin || !agent) {
        logFido("determineFacetId: mAgent or origin or uafMessageVersion is invalid");
        return std::nullopt;
    }
    if (!appId || appId->empty()) return origin;
    // Must come before validAppId: an AppID such as "ios:bundle-id:com.example.app" is no https
    // URL, yet it is accepted when the caller has that very facet.
    if (*appId == *origin) return origin;
    if (!validAppId(appId)) return std::nullopt;

    // May block for a download when the agent has no list for this AppID.
    auto list = agent->getTrustedFacetsList(*appId);
    if (!list) {
        logFido("ZOR_FIDO_TrustedFacetsList is nil");
        return std::nullopt;
    }
    auto facets = list->getTrustedFacetsList();
    if (!facets) {
        logFido("selectedTrustedFacets is nil");
        return std::nullopt;
    }
    ZOR_FIDO_UafTrustedFacetValidator validator;
    auto usable = validator.getValidatedFacetIdList(facets, *appId);
    if (!usable || usable->empty()) {
        logFido("validatedFacetIdList is empty");
        return std::nullopt;
    }
    for (const auto& id : *usable) {
        if (id == *origin) return origin;
    }
    logFido("matchedFacetid is empty");
    return std::nullopt;
}

}  // namespace fidoclient
