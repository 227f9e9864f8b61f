#pragma once
#include "platform/ui/ViewController.h"

namespace app {

// The popup web view screen.
class ExtraViewController : public platform::ViewController {
public:
    ExtraViewController() : platform::ViewController("ExtraViewController") {}
};

}  // namespace app
