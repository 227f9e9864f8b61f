#pragma once
#include <string>

#include "app/Shared/StringExtensions.h"
#include "platform/ui/Controls.h"

namespace app {

// The identity screens' floating-label field: a title line above the text that an error
// text takes the place of (an empty error text: no error).
class VerificationTextField : public platform::TextField {
public:
    std::string title;
    std::string errorMessage;
    bool hasError() const { return !errorMessage.empty(); }
};


// The name pattern, the phone pattern and the two registration-number check digits.
bool isValidName(const std::string& text);
bool isValidPhoneNumber(const std::string& text);
bool isValidRegistrationNumber(const std::string& front, const std::string& back);
bool isValidForeignRegistrationNumber(const std::string& number);

}  // namespace app
