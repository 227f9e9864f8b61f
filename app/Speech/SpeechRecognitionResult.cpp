/*
 * Holds the single recognised-text property that ListenViewController writes and its label
 * observes.
 */
#include "app/Speech/SpeechRecognitionResult.h"

namespace app {

platform::MutableProperty<std::optional<std::string>>& speechRecognitionResult() {
    static platform::MutableProperty<std::optional<std::string>> property{std::nullopt};
    return property;
}

}  // namespace app
