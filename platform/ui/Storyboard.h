#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformExport.h"
#include "platform/ui/ViewController.h"

namespace platform {

enum class SegueKind {
    Present,  // modal, in the destination's presentation style
    Show,     // pushed when the source is inside a navigation controller, presented otherwise
    Custom,   // the definition's perform runs
};

struct SegueDefinition {
    std::function<std::shared_ptr<ViewController>()> makeDestination;
    SegueKind kind = SegueKind::Present;
    bool animated = true;
    std::function<void(const StoryboardSegue&)> perform;
};

// Storyboards are named factories of controllers: a scene identifier maps to a function
// that makes a fresh controller. The application registers its storyboards at start;
// segues are registered per source class name and identifier.
class PLATFORM_EXPORT Storyboard {
public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;

    // Adds (or replaces) a scene; the storyboard exists from its first scene on.
    static void registerScene(const std::string& storyboard, const std::string& identifier, Factory factory);
    static void setInitialScene(const std::string& storyboard, const std::string& identifier);
    // None when no storyboard of that name was registered.
    static std::shared_ptr<Storyboard> named(const std::string& name);

    // A segue from controllers of this class name.
    static void registerSegue(const std::string& sourceClassName, const std::string& identifier,
                              SegueDefinition definition);
    // Shorthand: the destination is a scene of a storyboard.
    static void registerSegue(const std::string& sourceClassName, const std::string& identifier,
                              const std::string& storyboard, const std::string& destinationIdentifier,
                              SegueKind kind = SegueKind::Present);
    static std::optional<SegueDefinition> segue(const std::string& sourceClassName, const std::string& identifier);

    // Forgets every storyboard and segue.
    static void resetForTesting();

    const std::string& name() const { return name_; }
    // A new controller for the scene; none for an unknown identifier or a factory that makes none.
    std::shared_ptr<ViewController> instantiateViewController(const std::string& identifier) const;
    std::shared_ptr<ViewController> instantiateInitialViewController() const;

    explicit Storyboard(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

}  // namespace platform
