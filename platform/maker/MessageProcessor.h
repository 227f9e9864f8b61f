#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/maker/BridgeProtocols.h"

namespace platform {

class WebView;

// Turns one "jscall:" URL of a page into at most one operation of its delegates, on the
// main thread. One processor per web view controller; the delegates are held weakly.
//
// Form of the URL: "jscall://NAME?LABEL=VALUE&LABEL=VALUE..." ("jscall:NAME?..." too).
// NAME is the operation's first selector keyword ("sendDeviceTokenWithCallBackFn"); the
// labels are the selector's argument labels, the first being the words after "With" in
// lower camel case ("callBackFn"). Labels and values are percent-decoded UTF-8; a
// dictionary or list argument is JSON text, an integer decimal, a Boolean "true" or
// "false". Two operations that share NAME are told apart by the labels present. An
// unknown NAME, a missing label, a label given twice or an unusable value calls nothing
// and is logged. What it logs the page chose (a name, a label of a megabyte) and makes as
// often as it calls: the lines go through the view's lines (platform/web/PageLines.h, the
// one bound of the lines a page causes), summed by reason (the line names the latest call),
// or are cut when no view is named.
class PLATFORM_EXPORT MessageProcessor {
public:
    MessageProcessor() = default;

    void setMessageDelegate(std::weak_ptr<messageDelegate> delegate);
    void setPaymentDelegate(std::weak_ptr<paymentDelegate> delegate);
    std::shared_ptr<messageDelegate> getMessageDelegate() const;
    std::shared_ptr<paymentDelegate> getPaymentDelegate() const;

    // Takes the whole text of a navigation URL that begins with "jscall:". Decodes it on
    // the calling thread and calls the operation on the main thread (at once when called
    // there). Answers whether an operation was chosen. `page`, on the main thread: the view
    // whose page made the call. Once the program's end has begun (its main loop stopped, or the
    // application's terminate step started) a call calls nothing, and says so.
    bool handleUrl(const std::string& urlText, WebView* page = nullptr);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<messageDelegate> messageDelegate_;
    std::weak_ptr<paymentDelegate> paymentDelegate_;
};

}  // namespace platform
