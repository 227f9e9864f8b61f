#pragma once
#include <optional>
#include <string>

#include "platform/providers/ReactiveProperty.h"

namespace app {

// The latest final result of speech recognition; none at first, kept for the process.
platform::MutableProperty<std::optional<std::string>>& speechRecognitionResult();

}  // namespace app
