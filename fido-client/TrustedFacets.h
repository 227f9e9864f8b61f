#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fido-client/UafMessages.h"
#include "platform/foundation/Http.h"

// Whether the calling application may act for a request's AppID, and which facet ID it
// acts under. An "https" AppID names a trusted facet list that is fetched and cached.
namespace fidoclient {

// The trusted facet IDs of one list document. Every entry of the document counts alike; the
// version is always 1.0.
class ZOR_FIDO_TrustedFacets : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_TrustedFacets> newBuilder(std::shared_ptr<ZOR_FIDO_AsmVersion> version,
                                                              std::vector<std::string> ids);
    // A record of every "ids" element of every "trustedFacets" entry, in order; none for no
    // text or text that is not a JSON object.
    static std::shared_ptr<ZOR_FIDO_TrustedFacets> fromJson(const std::optional<std::string>& text);

    const std::vector<std::string>& getIdList() const { return ids_; }
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_AsmVersion>, version, setVersion);
    FIDOCLIENT_PROPERTY(std::vector<std::string>, ids, setIds);
};

// What the cache keeps for an AppID. A list whose facets record is absent is kept too, but
// is never served from the cache.
class ZOR_FIDO_TrustedFacetsList : public ZOR_FIDO_Message {
public:
    static std::shared_ptr<ZOR_FIDO_TrustedFacetsList> newBuilder(std::shared_ptr<ZOR_FIDO_TrustedFacets> trustedFacets);
    // Never gives a record.
    static std::shared_ptr<ZOR_FIDO_TrustedFacetsList> fromJson(const std::optional<std::string>& text);

    const std::shared_ptr<ZOR_FIDO_TrustedFacets>& getTrustedFacetsList() const { return trustedFacets_; }
    std::optional<std::string> toJson() const override;

    FIDOCLIENT_PROPERTY(std::shared_ptr<ZOR_FIDO_TrustedFacets>, trustedFacets, setTrustedFacets);
};

// Fetches a trusted facet list document: at most kMaxFacetListBytes, following a redirect
// only when its answer carries "FIDO-AppID-Redirect-Authorized: true".
class ZOR_FIDO_DefaultConnector_Client {
public:
    static constexpr size_t kMaxFacetListBytes = 64 * 1024;
    // The body as UTF-8 text, or none when the transfer failed, the server answered with a
    // status outside 2xx, or the body is not UTF-8.
    std::optional<std::string> get(const std::string& url, const std::string& data);
    platform::HttpRequest getInit(const std::string& url, const std::string& data) const;
    // Blocks the calling thread until the transfer ends. The body bytes, or none when no
    // response arrived; the response and its transport error code are handed back.
    std::optional<platform::Bytes> sendSynchronousRequestData(const platform::HttpRequest& request,
                                                              platform::HttpResponse* response, int* error);

    static double getTimeout();
    static void setTimeout(double seconds);
};

class ZOR_FIDO_TrustedFacetAgent {
public:
    virtual ~ZOR_FIDO_TrustedFacetAgent() = default;
    virtual std::shared_ptr<ZOR_FIDO_TrustedFacetsList> getTrustedFacetsList(const std::string& appId) = 0;
    virtual void cacheFacetsList(const std::string& appId, std::shared_ptr<ZOR_FIDO_TrustedFacetsList> list) = 0;
    virtual std::shared_ptr<ZOR_FIDO_TrustedFacetsList> getCachedFacetsList(const std::string& appId) = 0;
};

// The process's agent. Its cache holds the list of the last AppID fetched, and only that.
class ZOR_FIDO_UafTrustedFacetAgent : public ZOR_FIDO_TrustedFacetAgent {
public:
    static ZOR_FIDO_UafTrustedFacetAgent& getInstance();

    std::shared_ptr<ZOR_FIDO_TrustedFacetsList> getTrustedFacetsList(const std::string& appId) override;
    void cacheFacetsList(const std::string& appId, std::shared_ptr<ZOR_FIDO_TrustedFacetsList> list) override;
    std::shared_ptr<ZOR_FIDO_TrustedFacetsList> getCachedFacetsList(const std::string& appId) override;

    // Empties the cache.
    static void resetForTesting();

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ZOR_FIDO_TrustedFacetsList>> cache_;
};

class ZOR_FIDO_TrustedFacetValidator {
public:
    virtual ~ZOR_FIDO_TrustedFacetValidator() = default;
    virtual std::optional<std::vector<std::string>> getValidatedFacetIdList(
        const std::shared_ptr<ZOR_FIDO_TrustedFacets>& trustedFacets, const std::string& appId) = 0;
};

// Keeps the IDs a caller can be: "https" URLs and "ios:bundle-id:" facets.
class ZOR_FIDO_UafTrustedFacetValidator : public ZOR_FIDO_TrustedFacetValidator {
public:
    std::optional<std::vector<std::string>> getValidatedFacetIdList(
        const std::shared_ptr<ZOR_FIDO_TrustedFacets>& trustedFacets, const std::string& appId) override;
};

inline constexpr const char kIosFacetPrefix[] = "ios:bundle-id:";

class ZOR_FIDO_TrustedFacetManager {
public:
    static ZOR_FIDO_TrustedFacetManager& getInstance();

    // The facet ID to use for the request, or none when the caller is not trusted for the
    // AppID. An empty AppID, or one equal to the caller's facet, needs no list.
    std::optional<std::string> determineFacetId(const std::optional<std::string>& appId,
                                                const std::optional<std::string>& origin,
                                                const std::shared_ptr<ZOR_FIDO_AsmVersion>& uafMessageVersion,
                                                ZOR_FIDO_TrustedFacetAgent* agent);
    // An "https" URL (scheme written in lower case) with a host.
    static bool validAppId(const std::optional<std::string>& appId);
    static bool isiOSFacetId(const std::string& facetId);

private:
    std::mutex mutex_;
    ZOR_FIDO_TrustedFacetAgent* mAgent_ = nullptr;
};

}  // namespace fidoclient
