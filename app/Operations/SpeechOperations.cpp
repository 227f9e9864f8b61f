// Speech synthesis and chatbot button operations of the page.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::clovaSpeechSynthesisWithText(const std::string& text, const std::string& speaker,
                                                         int64_t speed, const OptText& stop) {
    APP_LOG(logger, "clovaSpeechSynthesis(text:speaker:speed:stop:)", hidden(text), hidden(speaker), hidden(speed), hidden(stop));
    speechSynthesis->requestSynthesis(speaker, speed, text);
    // Added again on every call, which brings the panel to the front.
    view()->addSubview(speechSynthesis);
}

void VelmoraViewController::showChatbotButtonWithEnable(bool enable) {
    APP_LOG(logger, "showChatbotButton(enable:)", hidden(enable));
    isEnableFAB.setValue(enable);
}

}  // namespace app
