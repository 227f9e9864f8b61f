// Scenario events of FIDO sign-in:
//   biometry touch|face|none    the device's biometric hardware (enrolled, not locked out)
//   biometric-outcome ok|cancel|fail   what the next biometric scan does
//   face-voice-engine on|off    the stand-in face-and-voice engine present or not (absent
//                               unless the edition setting "faceVoiceEngine" says so)
//   await-fido                  waits until the relying party, the authentication server and
//                               the FIDO client have finished what the page started
#include "app/Fido/FidoBridge.h"
#include "app/scenario/ScenarioPlayer.h"
#include "platform/biometrics/FaceVoiceEngine.h"
#include "platform/localauth/LAContext.h"

namespace app {
namespace {

using scenario::ScenarioContext;
using scenario::ScenarioPlayer;

const bool registered = [] {
    ScenarioPlayer::registerEvent("biometry", [](const std::string& args, ScenarioContext& context) {
        auto& device = platform::LocalAuthDevice::shared();
        if (args == "touch") {
            device.setBiometryType(platform::LABiometryTypeTouchID);
        } else if (args == "face") {
            device.setBiometryType(platform::LABiometryTypeFaceID);
        } else if (args == "none") {
            device.setBiometryType(platform::LABiometryTypeNone);
            return true;
        } else {
            return context.fail("biometry takes touch, face or none");
        }
        if (device.enrolledSet().empty()) device.setEnrolledSet({"patient"});
        device.setLockedOut(false);
        return true;
    });
    ScenarioPlayer::registerEvent("biometric-outcome", [](const std::string& args, ScenarioContext& context) {
        using Outcome = platform::LocalAuthDevice::Outcome;
        auto& device = platform::LocalAuthDevice::shared();
        if (args == "ok") device.pushBiometricOutcome(Outcome::ok());
        else if (args == "cancel") device.pushBiometricOutcome(Outcome::error(platform::LAErrorUserCancel));
        else if (args == "fail") device.pushBiometricOutcome(Outcome::error(platform::LAErrorAuthenticationFailed));
        else return context.fail("biometric-outcome takes ok, cancel or fail");
        return true;
    });
    ScenarioPlayer::registerEvent("face-voice-engine", [](const std::string& args, ScenarioContext& context) {
        if (args != "on" && args != "off") return context.fail("face-voice-engine takes on or off");
        platform::biometrics::SimulatedEngine::shared().setClassLoaded(platform::biometrics::kEngineModuleClass,
                                                                       args == "on");
        return true;
    });
    ScenarioPlayer::registerEvent("await-fido", [](const std::string&, ScenarioContext& context) {
        if (!context.await("the FIDO operation the page started to finish", [] { return FidoBridge::isIdle(); }))
            return false;
        context.drain();
        return true;
    });
    return true;
}();

}  // namespace
}  // namespace app
