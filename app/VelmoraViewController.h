#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Arrival/ArrivalMessages.h"
#include "app/Arrival/ArrivalServices.h"
#include "app/Arrival/BeaconSystems.h"
#include "app/ExtraViewController.h"
#include "app/Operations/FaxDocuments.h"
#include "app/LocationManagerClass.h"
#include "app/QZWebKitFunction.h"
#include "app/SecondaryScreenDelegates.h"
#include "app/Speech/SpeechRecognitionResult.h"
#include "app/Speech/SpeechSynthesis.h"
#include "app/WebViewHelpers.h"
#include "platform/foundation/CallHold.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/eventkit/EventKit.h"
#include "platform/maker/BridgeProtocols.h"
#include "platform/maker/MessageProcessor.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/providers/ReactiveProperty.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"
#include "positioning/Engine/PresenceDelegates.h"
#include "positioning/Scanner/ScannerInterfaces.h"
#include "wayfinding-framework/Wayvell.h"

namespace app {

// The one screen that hosts the hospital's web application in the main web view. The
// page reaches native work through the controller's message processor, which calls the
// bridge operations (messageDelegate, paymentDelegate) on it; answers go back to the page
// through callBackFuncWithDictionary.
class VelmoraViewController : public platform::ViewController,
                              public platform::NavigationDelegate,
                              public platform::UIDelegate,
                              public platform::messageDelegate,
                              public platform::paymentDelegate,
                              public platform::velmoraHttpDelegate,
                              public extraDelegate,
                              public signinDelegate,
                              public velmoraErrorDelegate,
                              public platform::EventEditViewDelegate,
                              public QZWebKitFunction,
                              public TavroLBSServiceDelegate,
                              public tavro::LocationListenerDelegate,
                              public tavro::InOutDelegate,
                              public tavro::FloorDetectedDelegate,
                              public tavro::GeofenceInfoDelegate,
                              public tavro::BeaconContentDetectDelegate,
                              public wayvell::WayvellMapDelegate,
                              public ZVBeaconControllerDelegate {
public:
    VelmoraViewController();
    ~VelmoraViewController() override;
    static std::shared_ptr<VelmoraViewController> make();

    // --- Fields ---
    std::weak_ptr<platform::WebView> wvMain;
    std::weak_ptr<FloatingButton> floatingButton;
    std::optional<platform::HttpRequest> mainUrlRequest;
    std::optional<std::string> extraWebviewUrl;
    std::string extraWebviewMethod = "GET";
    std::optional<std::string> extraWebviewParameters;
    std::optional<std::string> navigationColor;
    std::shared_ptr<platform::ActivityIndicator> loadingIndicator;
    bool refreshFlag = false;
    std::shared_ptr<platform::MessageProcessor> messageProcessor;
    std::shared_ptr<platform::VelmoraLogger> logger;
    std::optional<platform::WebError> velmoraWebviewError;
    bool isRotation = true;
    bool isVelmoraMainViewInit = false;
    platform::UserDefaults& userDefault;
    const std::shared_ptr<SpeechSynthesis> speechSynthesis;
    platform::MutableProperty<bool> isEnableFAB{false};
    platform::Json mapInfo = platform::Json::object();
    LocationManagerClass& locationManagerClass;

    // Arrival detection's fields.
    bool isServiceStarted = false;
    std::shared_ptr<ZVBeaconManager> zvBeaconManager;
    std::shared_ptr<wayvellManager> wayvell;

    // Connects the chatbot button outlet; the button is hidden from then on.
    void setFloatingButton(const std::shared_ptr<FloatingButton>& button);

    // --- View life cycle ---
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // --- Page loading ---
    // The portal login page, once the custom user agent is in place.
    void requestVelmoraIndexPage();
    // GET with a 60 s time-out; becomes mainUrlRequest.
    void loadMainUrl(const std::string& url);
    // Builds mainUrlRequest from the method and the text parameters (query for GET, form
    // body otherwise) and loads it once the view has loaded; before that it is only kept
    // and becomes the first page.
    void loadMainRequest(const std::string& url, const std::string& method, const platform::Json& parameters);
    void refreshWebView(platform::RefreshControl& control);

    // --- Responder, rotation, status bar ---
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(platform::MotionType motion) override;
    bool shouldAutorotate() override;
    platform::StatusBarStyle preferredStatusBarStyle() override;

    // --- velmoraHttpDelegate ---
    void httpResponseWithReqType(const std::string& reqType, const platform::Json& response) override;

    // --- Navigation policy and callbacks of the main web view ---
    // Only "http" and "https" load; a blank, srcdoc or data: frame of the page is cancelled
    // quietly; every other URL goes once to parseToNativeFunctions and is cancelled.
    void decidePolicyForNavigationAction(
        platform::WebView& webView, const platform::NavigationAction& action, platform::WebpagePreferences& preferences,
        std::function<void(platform::NavigationActionPolicy)> decisionHandler) override;
    void didStartProvisionalNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didReceiveServerRedirectForProvisionalNavigation(platform::WebView& webView,
                                                          const platform::Navigation& navigation) override;
    void didCommitNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didFinishNavigation(platform::WebView& webView, const platform::Navigation& navigation) override;
    void didFailNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                           const platform::WebError& error) override;
    void didFailProvisionalNavigation(platform::WebView& webView, const platform::Navigation& navigation,
                                      const platform::WebError& error) override;
    void parseToNativeFunctions(const std::string& url) override;

    // --- JavaScript panels: each completion runs exactly once ---
    void runJavaScriptAlertPanel(platform::WebView& webView, const std::string& message,
                                 const platform::FrameInfo& frame, std::function<void()> completionHandler) override;
    void runJavaScriptConfirmPanel(platform::WebView& webView, const std::string& message,
                                   const platform::FrameInfo& frame,
                                   std::function<void(bool)> completionHandler) override;
    void commitPreviewingViewController(platform::WebView& webView,
                                        std::shared_ptr<platform::ViewController> controller) override;

    // --- Page answers ---
    // fn('<compact JSON>') in the main web view, on the main queue; nothing for an empty
    // name. Callable from any thread.
    void callBackFuncWithDictionary(const std::string& callBackFn, const platform::Json& resultDic);
    void evaluateScriptOnMain(const std::string& script);
    // The other shapes, each sent on the main queue; a name that is no JavaScript
    // identifier path sends nothing.
    // fn(<pretty JSON>), also for an empty name: the popup close paths.
    void sendPrettyAnswer(const std::string& callbackFn, const platform::Json& callbackArgs, const char* function);
    // fn('a', 'b', ...).
    void sendTextsAnswer(const std::string& callbackFn, const std::vector<std::string>& texts, const char* function);
    // fn("text").
    void sendQuotedTextAnswer(const std::string& callbackFn, const std::string& text, const char* function);
    // fn().
    void sendEmptyCallAnswer(const std::string& callbackFn, const char* function);
    // Observer of "callBackFunc".
    void postCallBackFuncWithDictionary(const platform::Notification& notification);
    // Observer of "smsCallbackObserver".
    void showSpinningWheel(const platform::Notification& notification);
    // Observer of the speech recognition result.
    void onSpeechRecognitionResult(const std::optional<std::string>& result);

    // --- Secondary screens ---
    // Keeps [URL, method, parameters] and opens the popup web view with them.
    void openExtraView(const std::vector<std::string>& params);
    // Keeps [URL, method, parameters, bar colour] and opens the sign-in web view.
    void openSigninView(const std::vector<std::string>& params);
    void prepareForSegue(const platform::StoryboardSegue& segue, const std::any& sender) override;
    // extraDelegate: a return URL loads in the main web view (query-encoded); a callback
    // answers the main page with the pretty dictionary; a failure shows the error screen.
    void closeAction(const std::string& strUrl) override;
    void closePopupAction(const std::string& callbackFn, const platform::Json& callbackArgs) override;
    void extraWebviewError(const platform::WebError& error) override;
    // signinDelegate: the same for the sign-in web view.
    void closeAction2(const std::string& strUrl) override;
    void closePopupAction2(const std::string& callbackFn, const platform::Json& callbackArgs) override;
    void extraWebviewError2(const platform::WebError& error) override;
    // velmoraErrorDelegate: "DefaultRetry" goes back to the login page, anything else
    // repeats mainUrlRequest.
    void retryWebviewUrlWithType(const std::string& retryType) override;
    // The calendar editor closes whatever the patient chose.
    void eventEditViewControllerDidComplete(platform::EventEditViewController& editor,
                                            platform::EventEditViewAction action) override;

    // --- Arrival detection ---
    // Starts the beacon system of the build setting (once more at every stored code).
    void startTavroService(const std::optional<std::string>& uuid);
    void stopTavroService();
    // Observer of "processArrivalEventObserver": the arrival-target query without a spot.
    void processArrivalEvent(const platform::Notification& notification);
    void sendIsInHospitalWithCallBackFn(const std::string& callBackFn) override;
    void sendCurrentAreaWithCallBackFn(const std::string& callBackFn) override;
    // Arrival targets and reception. The query and the reception go out only from main;
    // their answers are read on the HTTP session's thread and acted on on main.
    void requestArrivalTargets(const std::optional<Item_ZVSpotData>& spot = std::nullopt);
    // The content edition's road: each target asked about once per device.
    void requestContentArrivalTargets();
    void decideArrivalReception(const APIResponseArrivalTargetList& target, const Item_ZVSpotData& spot);
    void confirmArrivalReception(const APIResponseArrivalTargetList& target, bool withReservationTime = false);
    void scheduleArrivalReception(const APIResponseArrivalTargetList& target, bool withReservationTime = false);
    void sendArrivalReception(const APIResponseArrivalTargetList& target, bool withReservationTime = false);
    void openWaitingOrderPage();
    // The greeting of the detectors' roads, at most once per 8 hours per patient.
    bool isWelcomeDue();
    void storeNextWelcomeTime();
    void showWelcomeMessage();

    // --- Beacon detector events (all on main) ---
    // The third detector.
    bool respondsTo(ZVBeaconControllerDelegate::Operation operation) const override;
    void ZVBeaconControllerWelcome(const Item_ZVSpotData& spot) override;
    void ZVBeaconControllerArrived(const Item_ZVSpotData& spot, bool buildingChanged, bool floorChanged) override;
    void ZVBeaconControllerSendMSG(const std::string& message) override;
    // The positioning library.
    using tavro::InOutDelegate::onInOutDetected;
    void onInOutDetected(const std::string& code, const std::shared_ptr<tavro::ContentInfo>& content) override;
    void onLocationChanged(const tavro::Pos& pos, int64_t idx, bool isOutOfPath) override;
    void onAreaChanged(const std::optional<tavro::AreaInfo>& previous,
                       const std::optional<tavro::AreaInfo>& current) override;
    void onFloorChangedDetected(int64_t floor) override;
    void onGeofenceDataLoaded(const std::shared_ptr<tavro::GeofenceData>& data) override;
    void onGeofenceEntered(const tavro::GeofenceInfo& info, const std::shared_ptr<tavro::ContentInfo>& content) override;
    void onGeofenceOuted(const tavro::GeofenceInfo& info, const std::shared_ptr<tavro::ContentInfo>& content) override;
    void onGeofenceStayed(const tavro::GeofenceInfo& info, int64_t stayedSeconds,
                          const std::shared_ptr<tavro::ContentInfo>& content) override;
    void onBeaconContentDetected(const std::shared_ptr<tavro::ContentInfo>& content) override;
    // The wayfinding framework's map events (the application never registers for them).
    void mapDidChange(int mapIdx) override;
    void locationDidUpdate(const platform::Json& info) override;
    void naviModeDidFinish(const platform::Json& info) override;

    // --- Bridge operations, one group per source file under app/Operations ---
    // The operations a page asks for that this controller does not offer (the popup close
    // operations among them) keep the protocols' empty bodies.
    using OptText = std::optional<std::string>;

    // Navigation and popup operations
    void goMainWithStrUrl(const std::string& strUrl) override;
    void showBrowsingUrlWithStrUrl(const std::string& strUrl) override;
    void showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod,
                                const OptText& strParameters) override;
    void showPopupUrlWithStrUrl(const std::string& strUrl, const OptText& strMethod, const OptText& strParameters,
                                const OptText& navigationColor) override;
    void showPopupBrowsingUrlWithStrUrl(const std::string& strUrl, const std::string& strMethod,
                                        const std::string& strParameters) override;
    void showSystemBrowsingWithUrlWithStrUrl(const std::string& strUrl) override;
    void sendRecentDomainWithCallBackFn(const std::string& callBackFn, const std::string& domainName) override;

    // Device, logout and data operations
    void sendDeviceTokenWithCallBackFn(const std::string& callBackFn) override;
    void executeScreenRotateWithOrientation(const std::string& orientation) override;
    void showOpenMapWithMapInfoDic(const platform::Json& mapInfoDic) override;
    void sendRecentMessageWithCallBackFn(const std::string& callBackFn, const std::string& pId) override;
    void sendExecuteDBWithCallBackFn(const std::string& callBackFn, const std::string& actionName,
                                     const platform::Json& actionValue) override;
    void sendVelmoraVersionInfoWithCallBackFn(const std::string& callBackFn) override;
    void exitVelmora() override;
    void sendAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& pId,
                                         const std::string& cipherKey) override;
    void addAlarmScheduleWithCallBackFn(const std::string& callBackFn, const std::string& startDate,
                                        const std::string& endDate, int64_t count, const platform::Json& actionValues,
                                        const std::string& pId, const std::string& cipherKey) override;
    void invalidFunctionWithFunctionType(const OptText& functionType, const OptText& callBack) override;
    void logoutWithCallBackFn(const std::string& callBackFn) override;
    void sendInfomationWithInfoDic(const platform::Json& infoDic) override;
    void sendBrightnessWithBrightness(const std::string& brightness, bool restore) override;
    void openSettingsWithCallBackFn(const OptText& callBackFn) override;

    // Calendar, sharing and spoken output
    void addReservationDatetimeWithDateTime(const std::string& dateTime, const std::string& deptName,
                                            const std::string& doctorName, const std::string& hospitalName) override;
    void addIcalWithTitle(const std::string& title, const std::string& note, const std::string& dtStart,
                          const std::string& dtEnd, const std::string& location) override;
    void requestSpeakOutWithSpeakMessage(const std::string& speakMessage) override;
    void textDataShareWithTextData(const std::string& textData) override;

    // Sign-in forwarding operations
    void snsLoginWithCallBackFn(const std::string& callBackFn, const std::string& snsType) override;
    void kakaoSignup() override;
    void snsLogoutWithCallBackFn(const std::string& callBackFn, const std::string& snsType) override;
    void snsDisconnectWithCallBackFn(const std::string& callBackFn, const std::string& snsType) override;
    void sendZORFidoWithCallBackFn(const std::string& callBackFn, const std::string& target, const std::string& type,
                                   const std::string& fidoId) override;
    void sendAvailableBioTypesWithFidoId(const std::string& fidoId, const std::string& callBackFn) override;
    void sendAvailableBioCertWithType(const std::string& type, const std::string& callBackFn) override;
    void changeBioTypesWithFidoId(const std::string& fidoId, const std::string& enable, const std::string& disable,
                                  const std::string& callBackFn) override;
    void sendAuthenticatorsWithFidoId(const std::string& fidoId, const std::string& callBackFn) override;
    void checkFidoLoginWithCallBackFn(const std::string& callBackFn) override;

    // Speech synthesis and chatbot button
    void clovaSpeechSynthesisWithText(const std::string& text, const std::string& speaker, int64_t speed,
                                      const OptText& stop) override;
    void showChatbotButtonWithEnable(bool enable) override;

    // Other-app operations
    void requestAppCheckWithCallBackFn(const std::string& callBackFn, const std::string& target) override;
    void requestAppInstallWithTarget(const std::string& target) override;
    void requestOpenAppWithTarget(const std::string& target, const platform::Json& callBackArgs) override;

    // Hand-offs to other apps
    void prescriptionWithInfoDic(const platform::Json& infoDic) override;
    void healthScreeningWithInfoDic(const platform::Json& infoDic) override;
    void fileDownAndSendFaxWithParams(const platform::Json& params) override;
    // The second half of the fax hand-off, on main once the document is stored: the spinner,
    // then the link made off the main thread and opened back on it, the page's call (its hold,
    // none for a call that did not come through the bridge) on its way until then.
    void sendFax(const platform::Json& params, std::shared_ptr<platform::CallHold> call);
    void openFaxLink(std::optional<fax::Link> link);

    // Card payment operations (paymentDelegate)
    void managementPaymentCardWithPaymentType(const std::string& paymentType, const std::string& actionName,
                                              const platform::Json& actionValue) override;
    void requestPaymentCertWithCallBackFn(const std::string& callBackFn, const std::string& paymentType,
                                          const std::string& actionName, const platform::Json& actionValue) override;
    void invalidPaymentActionWithPaymentType(const OptText& paymentType, const OptText& callBackFn) override;

    // Hospital code and location operations
    void storeHospitalCdWithHospitalCd(const std::string& hospitalCd) override;
    void removeHospitalCd() override;
    void requestGPSLocationWithCallBackFn(const std::string& callBackFn) override;

protected:
    std::shared_ptr<VelmoraViewController> selfPointer();

private:
    std::vector<std::string> secondaryScreenParams(bool withColor) const;
    void prepareSigninView(const std::shared_ptr<platform::ViewController>& destination);
    void sendCloseAnswer(const std::string& callbackFn, const platform::Json& callbackArgs, const char* function);
    // Loads a modal view's return address in the main view when it is a web page.
    void loadReturnUrl(const std::string& strUrl, const char* function);
    // Scripts carry the answer's values: only the callback name is logged.
    void sendScript(const std::optional<std::string>& script, const std::string& callbackFn, const char* function);

    bool callBackFuncObserved_ = false;
    // Pages the controller was asked to load; lets the login page yield to a later request.
    uint64_t pageRequests_ = 0;
};

}  // namespace app
