// Speech synthesis and chatbot button operations of the page. Each logs its call; their
// work comes with the speech player.
#include "app/AppLog.h"
#include "app/VelmoraViewController.h"

namespace app {
void VelmoraViewController::clovaSpeechSynthesisWithText(const std::string& text, const std::string& speaker,
                                                         int64_t speed, const OptText& stop) {
    APP_LOG(logger, "clovaSpeechSynthesis(text:speaker:speed:stop:)", hidden(text), hidden(speaker), hidden(speed), hidden(stop));
}

void VelmoraViewController::showChatbotButtonWithEnable(bool enable) {
    APP_LOG(logger, "showChatbotButton(enable:)", hidden(enable));
}

}  // namespace app
