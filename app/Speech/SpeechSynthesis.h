#pragma once
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace app {

// The cloud text-to-speech player view of the main screen.
class SpeechSynthesis : public platform::View {
public:
    SpeechSynthesis() = default;
    // Stops playback and hides the panel.
    void stopSpeech() { setHidden(true); }
};

// The chatbot button over the main web view.
class FloatingButton : public platform::Button {
public:
    FloatingButton() : platform::Button(platform::Button::Type::Custom) {}
};

}  // namespace app
