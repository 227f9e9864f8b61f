/*
 * Keeps a process-wide registry of scene factories, initial scenes and segues, and makes
 * controllers from it by name. A Storyboard object holds only its name, so each instantiation
 * looks the factory up afresh and sees later registrations. One mutex guards all three maps; it is
 * not recursive, so lookups copy what they need and release it before calling a factory or another
 * locking method.
 */
#include "platform/ui/Storyboard.h"

namespace platform {

namespace {

// Scenes are keyed by storyboard name and then scene identifier, initial scenes by storyboard
// name, and segues by source class name and segue identifier.
struct StoryboardRegistry {
    std::mutex mutex;
    std::map<std::string, std::map<std::string, Storyboard::Factory>> scenes;
    std::map<std::string, std::string> initial;
    std::map<std::pair<std::string, std::string>, SegueDefinition> segues;
};

// Allocated once and never destroyed, so it can still be used while other statics are being torn
// down.
StoryboardRegistry& storyboardRegistry() {
    static auto* r = new StoryboardRegistry();
    return *r;
}

}  // namespace

void Storyboard::registerScene(const std::string& storyboard, const std::string& identifier, Factory factory) {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.scenes[storyboard][identifier] = std::move(factory);
}

void Storyboard::setInitialScene(const std::string& storyboard, const std::string& identifier) {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Indexing creates an empty entry if there is none, so named() finds the storyboard even
    // before its first scene is registered. The identifier is not checked here; an unknown one
    // yields null at instantiation.
    r.scenes[storyboard];
    r.initial[storyboard] = identifier;
}

std::shared_ptr<Storyboard> Storyboard::named(const std::string& name) {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.scenes.find(name) == r.scenes.end()) return nullptr;
    return std::make_shared<Storyboard>(name);
}

void Storyboard::registerSegue(const std::string& sourceClassName, const std::string& identifier,
                               SegueDefinition definition) {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.segues[{sourceClassName, identifier}] = std::move(definition);
}

void Storyboard::registerSegue(const std::string& sourceClassName, const std::string& identifier,
                               const std::string& storyboard, const std::string& destinationIdentifier,
                               SegueKind kind) {
    SegueDefinition definition;
    definition.kind = kind;
    // Captures names, not a factory, and resolves them when the segue's destination is made. The
    // destination scene may therefore be registered after the segue; if it is still absent, the
    // result is null.
    definition.makeDestination = [storyboard, destinationIdentifier]() -> std::shared_ptr<ViewController> {
        auto board = Storyboard::named(storyboard);
        return board ? board->instantiateViewController(destinationIdentifier) : nullptr;
    };
    registerSegue(sourceClassName, identifier, std::move(definition));
}

std::optional<SegueDefinition> Storyboard::segue(const std::string& sourceClassName, const std::string& identifier) {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.segues.find({sourceClassName, identifier});
    if (it == r.segues.end()) return std::nullopt;
    // Returned as a copy, so a later registration or reset does not affect a definition already
    // handed out.
    return it->second;
}

void Storyboard::resetForTesting() {
    auto& r = storyboardRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.scenes.clear();
    r.initial.clear();
    r.segues.clear();
}

std::shared_ptr<ViewController> Storyboard::instantiateViewController(const std::string& identifier) const {
    Factory factory;
    {
        auto& r = storyboardRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto board = r.scenes.find(name_);
        if (board == r.scenes.end()) return nullptr;
        auto scene = board->second.find(identifier);
        if (scene == board->second.end()) return nullptr;
        factory = scene->second;
    }
    // The factory runs outside the lock: it may instantiate other scenes.
    auto controller = factory ? factory() : nullptr;
    // Set once the factory has returned, so code running inside the factory does not yet see this
    // name on the controller.
    if (controller) controller->storyboardName_ = name_;
    return controller;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
    std::string identifier;
    {
        auto& r = storyboardRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.initial.find(name_);
        if (it == r.initial.end()) return nullptr;
        identifier = it->second;
    }
    // Called after the inner scope has released the mutex, since instantiateViewController locks
    // it again and would otherwise deadlock.
    return instantiateViewController(identifier);
}

}  // namespace platform
