/*
 * Maintains the view tree, its geometry and its focus and gesture links, plus the bookkeeping of
 * layer and view animations. Parents hold their children by shared pointer, and the links back to
 * a parent come from self(), so a view must be owned by a shared_ptr before children or
 * recognizers are added. Animations change values at once; only their end is timed, through
 * MainQueue. Keyframe animations are tracked by key and serial, so a timer can tell whether its
 * own run is still current.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/MainQueue.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

void Layer::removeAnimation(const std::string& key) {
    animations.erase(key);
    auto it = keyframeAnimations.find(key);
    if (it == keyframeAnimations.end()) return;
    // Copied before the erase destroys it and called last, so the callback may add an animation
    // under the same key.
    auto stopped = it->second.didStop;
    // A serial exists only while the animation runs. One that finished but stayed in the map is
    // therefore not reported a second time.
    const bool running = keyframeSerials_.count(key) > 0;
    keyframeAnimations.erase(it);
    keyframeSerials_.erase(key);
    if (running && stopped) stopped(false);
}

void Layer::addAnimation(const KeyframeAnimation& animation, const std::string& key) {
    // A running animation under the key is cut short.
    auto old = keyframeAnimations.find(key);
    if (old != keyframeAnimations.end() && keyframeSerials_.count(key) && old->second.didStop) {
        auto stopped = old->second.didStop;
        // Dropped before the callback, so a nested add or remove under this key does not report
        // the same stop again.
        keyframeSerials_.erase(key);
        stopped(false);
    }
    keyframeAnimations[key] = animation;
    addedKeyframeAnimations.push_back(animation);
    // Marks this particular run. If the first add got 7 and its replacement 8, the timer of 7
    // finds 8 under the key and does nothing.
    const uint64_t serial = ++keyframeSerial_;
    keyframeSerials_[key] = serial;
    // The weak pointer keeps a queued timer from prolonging the layer's life. A layer not owned by
    // a shared_ptr gets no timer, so its animation stays until removed or replaced.
    std::weak_ptr<Layer> weak = weak_from_this();
    if (weak.expired()) return;
    MainQueue::shared().asyncAfter(std::max(0.0, animation.duration), [weak, key, serial] {
        auto layer = weak.lock();
        if (!layer) return;
        auto it = layer->keyframeSerials_.find(key);
        if (it == layer->keyframeSerials_.end() || it->second != serial) return;
        layer->keyframeSerials_.erase(it);
        auto found = layer->keyframeAnimations.find(key);
        if (found == layer->keyframeAnimations.end()) return;
        auto stopped = found->second.didStop;
        // An animation kept after completion stays in the map without a serial, which marks it as
        // finished.
        if (found->second.removedOnCompletion) layer->keyframeAnimations.erase(found);
        if (stopped) stopped(true);
    });
}

namespace {
std::mutex viewAnimationMutex;
std::vector<View::ViewAnimation>& viewAnimationLog() {
    // Never destroyed, so the log stays usable while other statics are torn down at exit.
    static auto* log = new std::vector<View::ViewAnimation>();
    return *log;
}
}  // namespace

void View::animateWithDuration(double duration, const std::function<void()>& animations,
                               std::function<void(bool finished)> completion) {
    {
        // The lock covers only the log entry. Held any longer, a nested animateWithDuration inside
        // the animations block would deadlock on this non-recursive mutex.
        std::lock_guard lock(viewAnimationMutex);
        viewAnimationLog().push_back(ViewAnimation{duration, bool(completion)});
    }
    if (animations) animations();
    if (completion) MainQueue::shared().asyncAfter(std::max(0.0, duration), [completion] { completion(true); });
}

std::vector<View::ViewAnimation> View::recordedViewAnimations() {
    std::lock_guard lock(viewAnimationMutex);
    return viewAnimationLog();
}

void View::resetAnimationsForTesting() {
    std::lock_guard lock(viewAnimationMutex);
    viewAnimationLog().clear();
}

View::View() : layer_(std::make_shared<Layer>()) {}

View::View(Rect frame) : frame_(frame), bounds_(0, 0, frame.width(), frame.height()), layer_(std::make_shared<Layer>()) {}

View::~View() = default;

// Null while the constructor runs, during destruction, or when no shared_ptr owns the view.
std::shared_ptr<View> View::self() { return std::static_pointer_cast<View>(weak_from_this().lock()); }

void View::setFrame(Rect frame) {
    frame_ = frame;
    // Under a transform the frame is no longer the view's own size, so the bounds are left alone.
    if (transform_.isIdentity()) bounds_.size = frame.size;
    needsLayout_ = true;
}

void View::setBounds(Rect bounds) {
    if (transform_.isIdentity()) {
        // Resizing keeps the centre fixed: a frame at (10, 10) of 100 x 50 given bounds of 60 x 30
        // moves to (30, 20).
        const Point c = center();
        frame_ = Rect(c.x - bounds.width() / 2, c.y - bounds.height() / 2, bounds.width(), bounds.height());
    }
    bounds_ = bounds;
    needsLayout_ = true;
}

// Moves the frame without asking for layout, as the size stays the same.
void View::setCenter(Point c) {
    frame_.origin = Point{c.x - frame_.width() / 2, c.y - frame_.height() / 2};
}

void View::setAlpha(double alpha) { alpha_ = std::clamp(alpha, 0.0, 1.0); }

// Only edits the list; the child's superview link is left for the caller to update.
void View::detachChild(const View* child) {
    subviews_.erase(std::remove_if(subviews_.begin(), subviews_.end(),
                                   [child](const std::shared_ptr<View>& v) { return v.get() == child; }),
                    subviews_.end());
}

void View::insertSubview(std::shared_ptr<View> view, size_t index) {
    // Refusing the view itself and its ancestors prevents a cycle, which would make the superview
    // walks endless and keep the views from being freed.
    if (!view || view.get() == this || isDescendant(*view)) return;
    auto keep = view;
    if (auto old = view->superview()) old->detachChild(view.get());
    // Clamped after the detach, because a move within the same parent shortens the list: with
    // three children, index 3 becomes 2.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    view->superview_ = self();
    view->didMoveToSuperview();
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view) return;
    // Adding an existing child again only brings it to the front, without a didMoveToSuperview
    // call.
    if (view->superview().get() == this) {
        bringSubviewToFront(view);
        return;
    }
    insertSubview(std::move(view), subviews_.size());
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    // The argument may refer to the very element in subviews_, so the pointer is copied before the
    // erase shifts the vector.
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
}

void View::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last owner; without this the view would be destroyed in the
    // middle of the function.
    auto keep = self();
    endEditing(true);
    parent->detachChild(this);
    superview_.reset();
    didMoveToSuperview();
}

// Searches depth first, own tag before children, so with duplicate tags the first in subview order
// wins.
std::shared_ptr<View> View::viewWithTag(int tag) {
    if (tag_ == tag) return self();
    for (auto& child : subviews_)
        if (auto found = child->viewWithTag(tag)) return found;
    return nullptr;
}

// A view does not count as its own descendant.
bool View::isDescendant(const View& ancestor) const {
    for (auto v = superview(); v; v = v->superview())
        if (v.get() == &ancestor) return true;
    return false;
}

std::shared_ptr<Window> View::window() const {
    std::shared_ptr<const View> root;
    for (auto v = weak_from_this().lock(); v;) {
        auto view = std::static_pointer_cast<const View>(v);
        root = view;
        auto parent = view->superview();
        if (!parent) break;
        v = parent;
    }
    // Null when the topmost view is not a Window; called on a Window at the root, it returns that
    // window.
    return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(root));
}

bool View::isVisibleInWindow() const {
    if (!window()) return false;
    for (const View* v = this; v; v = v->superview().get()) {
        // One hidden or fully transparent ancestor is enough to hide the view.
        if (v->isHidden() || v->alpha() <= 0) return false;
    }
    return true;
}

Rect View::convertToRoot(Rect rect) const {
    Rect r = rect;
    for (const View* v = this; v; v = v->superview().get()) {
        // Each level adds its frame origin and takes off its bounds origin, which is the scroll
        // offset. Point (5, 5) in a view at (10, 20), under a root scrolled to (0, 100), becomes
        // (15, -75). Size is kept and transforms are not applied.
        r.origin.x += v->frame_.x() - v->bounds_.x();
        r.origin.y += v->frame_.y() - v->bounds_.y();
        if (!v->superview()) {
            // The root's own frame places it on the screen; coordinates stay relative to it.
            r.origin.x -= v->frame_.x();
            r.origin.y -= v->frame_.y();
        }
    }
    return r;
}

EdgeInsets View::safeAreaInsets() const {
    if (auto w = window()) return w->windowSafeAreaInsets();
    return EdgeInsets{};
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer) return;
    // A recognizer belongs to one view at a time, so it leaves its previous view first.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
    recognizer->view_ = self();
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
    if (it == recognizers_.end()) return;
    (*it)->view_.reset();
    recognizers_.erase(it);
}

bool View::simulateTap() {
    // Loops over a copy because a handler may add or remove recognizers. Every tap recognizer is
    // tried, even after one has fired.
    auto recognizers = recognizers_;
    bool fired = false;
    for (auto& r : recognizers)
        if (r->kind() == GestureRecognizer::Kind::Tap && r->fire()) fired = true;
    return fired;
}

bool View::endEditing(bool /*force*/) {
    // Nothing here asks a delegate whether editing may end, so forcing changes nothing.
    auto view = std::dynamic_pointer_cast<View>(currentFirstResponder());
    // True when the focus lies outside this subtree, as there is nothing to end.
    if (!view || (view.get() != this && !view->isDescendant(*this))) return true;
    return view->resignFirstResponder();
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared first, so a layout request made inside layoutSubviews survives for the next
        // pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    // Children come after their parent, whose layout may just have changed their frames.
    for (auto& child : subviews_) child->layoutIfNeeded();
}

std::shared_ptr<Responder> View::nextResponder() const {
    // A view's controller comes between it and its superview in the responder chain.
    if (auto vc = controller_.lock()) return vc;
    return superview();
}

}  // namespace platform
