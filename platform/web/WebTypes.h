#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformExport.h"
#include "platform/foundation/Http.h"

namespace platform {

// An error as the web view reports it: a domain, a code and a description.
struct PLATFORM_EXPORT WebError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
    // A cancelled load (HttpError::kCancelled) that the page's own call stopped: an engine
    // that must load a call in the page's frame to learn who sent it ends the load the page
    // was still in. The page stays as far as it came; nothing failed.
    bool stoppedByCall = false;

    static constexpr const char* kUrlDomain = "URLErrorDomain";          // transport codes (HttpError)
    static constexpr const char* kWebKitDomain = "WebKitErrorDomain";    // loading codes below
    static constexpr const char* kWebViewDomain = "WebViewErrorDomain";  // script codes below

    static constexpr int kFrameLoadInterruptedByPolicyChange = 102;
    static constexpr int kJavaScriptExceptionOccurred = 4;
    static constexpr int kJavaScriptResultTypeIsUnsupported = 5;

    // A transport error (negative codes) or a loading error, with a plain description.
    static WebError load(int code, std::string description = "");
    static WebError script(std::string description = "A JavaScript exception occurred");
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, FormResubmitted, Other };
enum class NavigationActionPolicy { Cancel, Allow };
enum class NavigationResponsePolicy { Cancel, Allow };

struct FrameInfo {
    bool isMainFrame = true;
    HttpRequest request;
};

// A request to navigate, as the navigation delegate sees it.
struct NavigationAction {
    HttpRequest request;
    NavigationType navigationType = NavigationType::Other;
    // None when the navigation opens a new window.
    std::optional<FrameInfo> targetFrame = FrameInfo{};
    // The frame that sent the navigation. An engine that cannot tell names a frame that is not
    // the main frame and has no address; one that tells only the sender's origin names a frame
    // not said to be the main one, with the origin ("https://host[:port]") as its address.
    FrameInfo sourceFrame;

    // The request's URL; none when the request has none.
    std::optional<std::string> url() const {
        if (request.url.empty()) return std::nullopt;
        return request.url;
    }
    bool isForMainFrame() const { return targetFrame && targetFrame->isMainFrame; }
};

struct UrlResponse {
    // None when the response has no URL.
    std::optional<std::string> url;
    // False for a response that is not an HTTP response (a file, data).
    bool isHttp = true;
    int statusCode = 200;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::string mimeType = "text/html";
};

struct NavigationResponse {
    UrlResponse response;
    bool isForMainFrame = true;
    bool canShowMimeType = true;
};

// One navigation of a web view, from its start until it finishes or fails.
struct Navigation {
    uint64_t identifier = 0;
};

// Per-navigation page settings a policy decision may adjust.
struct WebpagePreferences {
    enum class ContentMode { Recommended, Mobile, Desktop };
    ContentMode preferredContentMode = ContentMode::Recommended;
    bool allowsContentJavaScript = true;
};

struct BackForwardItem {
    std::string url;
    std::string initialUrl;
    std::string title;
    bool operator==(const BackForwardItem&) const = default;
};

}  // namespace platform
