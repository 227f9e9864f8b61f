#pragma once
#include <memory>

#include "platform/PlatformExport.h"

namespace platform {

enum class MotionType { None, Shake };

// Base of views and view controllers: the responder chain and the one first responder of
// the process. Objects take part once they are owned by a std::shared_ptr.
class PLATFORM_EXPORT Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder() = default;

    // The next object up the chain: a view's controller or superview, a controller's parent
    // or presenter.
    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // Fails when this responder cannot become first responder or the current one refuses
    // to resign.
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // Motion events go to the first responder; these defaults pass them up the chain.
    virtual void motionBegan(MotionType motion);
    virtual void motionEnded(MotionType motion);

    static std::shared_ptr<Responder> currentFirstResponder();
    static void resetForTesting();

protected:
    // Called after the first-responder status changed.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

}  // namespace platform
