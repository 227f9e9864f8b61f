// Navigation and popup operations of the page. Each logs its call; their work comes with
// the popup and sign-in screens.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
namespace {
[[maybe_unused]] platform::Json opt(const std::optional<std::string>& text) {
    return text ? platform::Json(*text) : platform::Json();
}
}  // namespace

void VelmoraViewController::goMainWithStrUrl(const std::string& strUrl) { APP_LOG(logger, "goMain(strUrl:)", hidden(strUrl)); }

void VelmoraViewController::showBrowsingUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showBrowsingUrl(strUrl:)", hidden(strUrl));
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters) {
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:)", hidden(strUrl), hidden(strMethod), hidden(strParameters));
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters, const OptText& navigationColor) {
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:navigationColor:)", hidden(strUrl), hidden(strMethod), hidden(strParameters), hidden(navigationColor));
}

void VelmoraViewController::showPopupBrowsingUrlWithStrUrl(const std::string& strUrl, const std::string& strMethod,
                                                           const std::string& strParameters) {
    APP_LOG(logger, "showPopupBrowsingUrl(strUrl:strMethod:strParameters:)", hidden(strUrl), hidden(strMethod), hidden(strParameters));
}

void VelmoraViewController::showSystemBrowsingWithUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showSystemBrowsingWithUrl(strUrl:)", hidden(strUrl));
}

void VelmoraViewController::sendRecentDomainWithCallBackFn(const std::string& callBackFn,
                                                           const std::string& domainName) {
    APP_LOG(logger, "sendRecentDomain(callBackFn:domainName:)", callBackFn, hidden(domainName));
}

}  // namespace app
