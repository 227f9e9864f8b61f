#pragma once
#include <optional>
#include <string>

namespace pemblo {

// Where the server is and which paths the two server phases of an operation use.
class PembloUrl {
public:
    PembloUrl() = default;
    PembloUrl(std::optional<std::string> baseUrl, std::optional<std::string> requestPath,
              std::optional<std::string> responsePath)
        : baseUrl(std::move(baseUrl)), requestPath(std::move(requestPath)), responsePath(std::move(responsePath)) {}

    const std::optional<std::string>& getBaseUrl() const { return baseUrl; }
    const std::optional<std::string>& getRequestPath() const { return requestPath; }
    const std::optional<std::string>& getResponsePath() const { return responsePath; }
    const std::optional<std::string>& getRequestParam() const { return requestParam; }
    void setRequestParam(std::optional<std::string> value) { requestParam = std::move(value); }
    const std::optional<std::string>& getResponseParam() const { return responseParam; }
    void setResponseParam(std::optional<std::string> value) { responseParam = std::move(value); }

    std::optional<std::string> baseUrl;
    std::optional<std::string> requestPath;
    std::optional<std::string> responsePath;
    // Query texts appended after "?" to the phase URLs.
    std::optional<std::string> requestParam;
    std::optional<std::string> responseParam;
};

}  // namespace pemblo
