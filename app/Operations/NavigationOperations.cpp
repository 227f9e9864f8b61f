// Navigation and popup operations of the page. Each logs its call; their work comes with
// the popup and sign-in screens.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::goMainWithStrUrl(const std::string& strUrl) { APP_LOG(logger, "goMain(strUrl:)", strUrl); }

void VelmoraViewController::showBrowsingUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showBrowsingUrl(strUrl:)", strUrl);
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters) {
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:)", strUrl, logValue(strMethod), logValue(strParameters));
}

void VelmoraViewController::showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                                   const OptText& strParameters, const OptText& navigationColor) {
    APP_LOG(logger, "showPopupUrl(strUrl:strMethod:strParameters:navigationColor:)", strUrl, logValue(strMethod),
            logValue(strParameters), logValue(navigationColor));
}

void VelmoraViewController::showPopupBrowsingUrlWithStrUrl(const std::string& strUrl, const std::string& strMethod,
                                                           const std::string& strParameters) {
    APP_LOG(logger, "showPopupBrowsingUrl(strUrl:strMethod:strParameters:)", strUrl, strMethod, strParameters);
}

void VelmoraViewController::showSystemBrowsingWithUrlWithStrUrl(const std::string& strUrl) {
    APP_LOG(logger, "showSystemBrowsingWithUrl(strUrl:)", strUrl);
}

void VelmoraViewController::sendRecentDomainWithCallBackFn(const std::string& callBackFn,
                                                           const std::string& domainName) {
    APP_LOG(logger, "sendRecentDomain(callBackFn:domainName:)", callBackFn, domainName);
}

}  // namespace app
