#pragma once
#include "platform/ui/ViewController.h"

namespace app {

// Posted by the SMS code screen after a confirmed verification; the user information is
// the verification result as a flat dictionary of texts.
inline constexpr const char kSmsCallbackObserver[] = "smsCallbackObserver";

// The phone identity-verification form ("SMSVerification" storyboard, "PhoneAuthVC").
class PhoneAuthVC : public platform::ViewController {
public:
    PhoneAuthVC() : platform::ViewController("PhoneAuthVC") {}
};

}  // namespace app
