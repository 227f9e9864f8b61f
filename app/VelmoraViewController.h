#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/Arrival/ArrivalServices.h"
#include "app/ExtraViewController.h"
#include "app/LocationManagerClass.h"
#include "app/Speech/SpeechRecognitionResult.h"
#include "app/Speech/SpeechSynthesis.h"
#include "app/WebViewHelpers.h"
#include "platform/foundation/Http.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/maker/BridgeProtocols.h"
#include "platform/maker/MessageProcessor.h"
#include "platform/maker/VelmoraLogger.h"
#include "platform/providers/ReactiveProperty.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebView.h"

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
                              public platform::velmoraHttpDelegate {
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

    // --- Page answers ---
    // fn('<compact JSON>') in the main web view, on the main queue; nothing for an empty
    // name. Callable from any thread.
    void callBackFuncWithDictionary(const std::string& callBackFn, const platform::Json& resultDic);
    void evaluateScriptOnMain(const std::string& script);
    // Observer of "callBackFunc".
    void postCallBackFuncWithDictionary(const platform::Notification& notification);
    // Observer of "smsCallbackObserver".
    void showSpinningWheel(const platform::Notification& notification);
    // Observer of the speech recognition result.
    void onSpeechRecognitionResult(const std::optional<std::string>& result);

    // --- Arrival detection ---
    void startTavroService(const std::optional<std::string>& uuid);
    // Observer of "processArrivalEventObserver".
    void processArrivalEvent(const platform::Notification& notification);
    void sendIsInHospitalWithCallBackFn(const std::string& callBackFn) override;
    void sendCurrentAreaWithCallBackFn(const std::string& callBackFn) override;

    // Hospital code and location operations
    void storeHospitalCdWithHospitalCd(const std::string& hospitalCd) override;
    void removeHospitalCd() override;
    void requestGPSLocationWithCallBackFn(const std::string& callBackFn) override;

protected:
    std::shared_ptr<VelmoraViewController> selfPointer();

private:
    // The pretty-printed answer of the popup close paths: fn(<pretty JSON>), always sent.
    void sendPrettyAnswer(const std::string& callbackFn, const platform::Json& callbackArgs, const char* function);

    bool callBackFuncObserved_ = false;
};

}  // namespace app
