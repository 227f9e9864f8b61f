/*
 * Measures labels, stores and sends the actions of controls, keeps a button's looks per state,
 * edits text fields and moves scroll views. Strings are UTF-8 while text ranges count UTF-16
 * units, so a group of helpers translates between the two. Typing and deleting both end in
 * TextField::replaceText, which starts editing if needed, asks the delegate, changes the text and
 * then sends EditingChanged. Gaining and losing first responder switch one keyboard flag shared by
 * the text fields, and a change of it is posted as a notification.
 */
#include "platform/ui/Controls.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Device.h"
#include "platform/ui/TextMeasure.h"

namespace platform {

// Only the width limits the result; the height passed in is ignored.
Size Label::sizeThatFits(Size size) const {
    return textBoundingSize(text_, font, size.width, numberOfLines);
}

void Label::sizeToFit() {
    // Measured within the present width, so a label already shrunk to 60 wraps or cuts a longer
    // text at 60 unless it is widened first.
    const Size fitted = sizeThatFits(frame().size);
    setFrame(Rect(frame().origin, fitted));
}

// ---- Control ----

void Control::addAction(ControlEvent event, Action action) {
    // An empty function is dropped here because calling it in sendActions would throw
    // std::bad_function_call.
    if (action) actions_.emplace_back(event, std::move(action));
}

void Control::removeActions(ControlEvent event) {
    actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [event](const auto& a) { return a.first == event; }),
                   actions_.end());
}

size_t Control::actionCount(ControlEvent event) const {
    return static_cast<size_t>(
        std::count_if(actions_.begin(), actions_.end(), [event](const auto& a) { return a.first == event; }));
}

void Control::sendActions(ControlEvent event) {
    // An action may release the last owner of this control; the local pointer keeps it alive until
    // the loop is done.
    auto keep = weak_from_this().lock();
    // The actions are copied out first, since one of them may add or remove actions and so
    // invalidate iterators into actions_. An action removed during the send still runs this time,
    // and one added waits for the next send.
    std::vector<Action> matching;
    for (auto& [e, action] : actions_)
        if (e == event) matching.push_back(action);
    for (auto& action : matching) action(*this);
}

// The bits combine: highlighted and selected together give 1 | 4 = 5.
unsigned Control::state() const {
    unsigned s = ControlState::kNormal;
    if (highlighted_) s |= ControlState::kHighlighted;
    if (!enabled_) s |= ControlState::kDisabled;
    if (selected_) s |= ControlState::kSelected;
    return s;
}

// ---- Button ----

template <class T>
std::optional<T> Button::lookup(const std::map<unsigned, T>& table, unsigned state) {
    // The key must match exactly. A lookup for 5 (highlighted and selected) does not try 1 or 4
    // but goes straight to the normal entry, and gives none if that is absent too.
    auto it = table.find(state);
    if (it != table.end()) return it->second;
    it = table.find(ControlState::kNormal);
    if (it != table.end()) return it->second;
    return std::nullopt;
}

// Unlike state(), this gives a single value: a button both disabled and selected has state() 6 but
// is drawn from the entries for 2.
unsigned Button::currentState() const {
    // One state wins, in the platform's order of precedence.
    if (!isEnabled()) return ControlState::kDisabled;
    if (isHighlighted()) return ControlState::kHighlighted;
    if (isSelected()) return ControlState::kSelected;
    return ControlState::kNormal;
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    if (title)
        titles_[state] = *title;
    else
        titles_.erase(state);
    // A change to the normal title matters in other states too, as they may be falling back to it.
    // The title is looked up again rather than taken from the argument, so erasing a state's title
    // brings the fallback back, or an empty text.
    if (state == ControlState::kNormal || state == currentState()) titleLabel()->setText(currentTitle().value_or(""));
}

std::optional<std::string> Button::title(unsigned state) const { return lookup(titles_, state); }

void Button::setTitleColor(std::optional<Color> color, unsigned state) {
    if (color)
        titleColors_[state] = *color;
    else
        titleColors_.erase(state);
}

std::optional<Color> Button::titleColor(unsigned state) const { return lookup(titleColors_, state); }

// A null image erases the entry, so the state falls back to the normal image again instead of
// showing none.
void Button::setImage(std::shared_ptr<Image> image, unsigned state) {
    if (image)
        images_[state] = std::move(image);
    else
        images_.erase(state);
}

std::shared_ptr<Image> Button::image(unsigned state) const { return lookup(images_, state).value_or(nullptr); }

void Button::setBackgroundImage(std::shared_ptr<Image> image, unsigned state) {
    if (image)
        backgroundImages_[state] = std::move(image);
    else
        backgroundImages_.erase(state);
}

std::shared_ptr<Image> Button::backgroundImage(unsigned state) const {
    return lookup(backgroundImages_, state).value_or(nullptr);
}

std::shared_ptr<Label> Button::titleLabel() {
    // Made on first use, with the button's size at that moment, and the same label is returned
    // from then on.
    if (!titleLabel_) {
        titleLabel_ = std::make_shared<Label>(Rect(0, 0, frame().width(), frame().height()));
        titleLabel_->font = Font::systemFont(type_ == Type::System ? 15 : 18);
        titleLabel_->textAlignment = TextAlignment::Center;
        addSubview(titleLabel_);
    }
    return titleLabel_;
}

bool Button::tap() {
    if (!takesTouches()) return false;
    // The actions may release the button, and it is still used after the first send.
    auto keep = weak_from_this().lock();
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
    // The highlight is cleared before TouchUpInside, so those actions see the button as it is
    // after the touch.
    setHighlighted(false);
    sendActions(ControlEvent::TouchUpInside);
    return true;
}

// ---- Text ----

namespace {

// Length in bytes of the UTF-8 sequence starting with this byte (1 for stray bytes).
size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // The leading bits give the length: 0xEA >> 4 is 0xE, so three bytes. A continuation byte such
    // as 0x80 matches none of the patterns and counts as one.
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

// Byte offset of every UTF-16 boundary; a position inside a surrogate pair maps to npos.
std::vector<size_t> utf16Boundaries(const std::string& text) {
    // An "a" followed by U+1F600 takes five bytes and gives 0, 1, npos, 5: three units, plus the
    // end of the text as the last entry.
    std::vector<size_t> offsets;
    size_t i = 0;
    while (i < text.size()) {
        // A sequence cut short by the end of the text is limited to the bytes that are left.
        size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        offsets.push_back(i);
        if (n == 4) offsets.push_back(std::string::npos);
        i += n;
    }
    offsets.push_back(text.size());
    return offsets;
}

// Splits by code point, so a combining mark comes out as a character of its own.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

bool keyboardShown = false;

void postKeyboard(bool show) {
    // Posts only on a change, so showing a keyboard that is already up notifies nobody.
    if (show == keyboardShown) return;
    // Set before posting, so that an observer asking isKeyboardShown() gets the new answer.
    keyboardShown = show;
    const Rect screen = Screen::main().bounds();
    const double height = 291;
    // On a screen 812 high the shown keyboard starts at 812 - 291 = 521; the hidden one starts at
    // 812, just below the edge.
    Json frame = {{"x", 0}, {"y", show ? screen.height() - height : screen.height()}, {"width", screen.width()},
                  {"height", height}};
    Json info = {{"keyboardFrameEnd", frame}, {"animationDuration", 0.25}};
    NotificationCenter::defaultCenter().post(show ? kKeyboardWillShow : kKeyboardWillHide, nullptr, info);
}

}  // namespace

void TextField::resetKeyboardForTesting() { keyboardShown = false; }

bool TextField::isKeyboardShown() { return keyboardShown; }

// Must count by the same rule as utf16Boundaries, since ranges built from this length are resolved
// there.
size_t utf16Length(std::string_view utf8) {
    size_t units = 0, i = 0;
    while (i < utf8.size()) {
        size_t n = std::min(sequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::optional<std::string> replacingUtf16Range(const std::string& text, TextRange range,
                                               const std::string& replacement) {
    auto bounds = utf16Boundaries(text);
    const size_t units = bounds.size() - 1;
    // Compared by subtraction because location + length could overflow. A location equal to units
    // is allowed and appends.
    if (range.location > units || range.length > units - range.location) return std::nullopt;
    const size_t from = bounds[range.location];
    const size_t to = bounds[range.location + range.length];
    // With "a" and U+1F600, the range {1, 2} covers bytes 1 to 5, while {2, 1} starts inside the
    // surrogate pair and is refused.
    if (from == std::string::npos || to == std::string::npos) return std::nullopt;
    return text.substr(0, from) + replacement + text.substr(to);
}

bool TextField::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    auto keep = weak_from_this().lock();
    auto d = delegate();
    // The delegate is asked before anything changes, so a refusal leaves no trace.
    if (d && !d->textFieldShouldBeginEditing(*this)) return false;
    if (!Control::becomeFirstResponder()) return false;
    // Set before the callbacks, so that they find isEditing() true.
    editing_ = true;
    if (d) d->textFieldDidBeginEditing(*this);
    sendActions(ControlEvent::EditingDidBegin);
    postKeyboard(true);
    return true;
}

bool TextField::resignFirstResponder() {
    // Nothing to end counts as success, and the delegate is not asked.
    if (!isFirstResponder()) return true;
    auto keep = weak_from_this().lock();
    auto d = delegate();
    if (d && !d->textFieldShouldEndEditing(*this)) return false;
    if (!Control::resignFirstResponder()) return false;
    editing_ = false;
    if (d) d->textFieldDidEndEditing(*this);
    sendActions(ControlEvent::EditingDidEnd);
    postKeyboard(false);
    return true;
}

// A field already editing skips becomeFirstResponder altogether.
bool TextField::ensureEditing() { return editing_ || becomeFirstResponder(); }

bool TextField::replaceText(TextRange range, const std::string& replacement) {
    if (!ensureEditing()) return false;
    // Checked before the delegate is asked, so it is not consulted about a range that does not fit
    // the text.
    if (!replacingUtf16Range(text_, range, replacement)) return false;
    if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, range, replacement)) return false;
    // The delegate may have changed the text itself; the range applies to what is there now.
    auto changed = replacingUtf16Range(text_, range, replacement);
    if (!changed) return false;
    text_ = *changed;
    sendActions(ControlEvent::EditingChanged);
    return true;
}

bool TextField::typeText(const std::string& text) {
    bool all = true;
    // Each character is put to the delegate separately, and a refused one does not stop the rest.
    // The end of the text is measured anew each time, as a refusal or a callback may have left it
    // elsewhere than expected.
    for (const auto& ch : characters(text))
        if (!replaceText(TextRange{utf16Length(text_), 0}, ch)) all = false;
    return all;
}

bool TextField::deleteBackward() {
    if (text_.empty()) return false;
    auto chars = characters(text_);
    // The last character may be two units: for "a" and U+1F600 the range is {3 - 2, 2}.
    const size_t last = utf16Length(chars.back());
    return replaceText(TextRange{utf16Length(text_) - last, last}, "");
}

bool TextField::pressReturn() {
    // Unlike typing, return does not start editing.
    if (!editing_) return false;
    auto keep = weak_from_this().lock();
    auto d = delegate();
    const bool answer = d ? d->textFieldShouldReturn(*this) : true;
    // Return ends editing only if an action for EditingDidEndOnExit is registered; otherwise the
    // field stays as it is. The delegate may still refuse the end, which does not alter the
    // answer.
    if (answer && actionCount(ControlEvent::EditingDidEndOnExit) > 0) {
        sendActions(ControlEvent::EditingDidEndOnExit);
        resignFirstResponder();
    }
    return answer;
}

// ---- Image view, spinner, refresh ----

ImageView::ImageView(std::shared_ptr<Image> image) : image_(std::move(image)) {
    // Without an image the frame is left alone.
    if (image_) setFrame(Rect(Point{0, 0}, image_->size()));
}

ActivityIndicator::ActivityIndicator(Style style) : style_(style) {
    const double side = (style == Style::Large || style == Style::WhiteLarge) ? 37 : 20;
    setFrame(Rect(0, 0, side, side));
    // It starts out stopped with hidesWhenStopped_ true, so it must start hidden.
    setHidden(true);
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // While it spins the new setting waits for stopAnimating; while stopped it shows or hides the
    // view at once.
    if (!animating_) setHidden(hides);
}

void ActivityIndicator::startAnimating() {
    animating_ = true;
    setHidden(false);
}

void ActivityIndicator::stopAnimating() {
    animating_ = false;
    if (hidesWhenStopped_) setHidden(true);
}

void RefreshControl::endRefreshing() {
    refreshing_ = false;
    // Counts calls, including those made when nothing was refreshing.
    ++endCount_;
}

bool RefreshControl::simulatePull() {
    if (refreshing_ || !isEnabled()) return false;
    // Set before the actions run, so that one calling endRefreshing() at once is not overruled
    // afterwards.
    refreshing_ = true;
    sendActions(ControlEvent::ValueChanged);
    return true;
}

// ---- Scroll view ----

void ScrollView::setContentOffset(Point offset, bool animated) {
    // offset_ and the origin of the bounds must stay equal; both are set before the delegate hears
    // of the scroll. The offset is not limited to the content size.
    offset_ = offset;
    // The offset is where the bounds start: what lies inside moves up on screen as it grows.
    setBounds(Rect(offset, bounds().size));
    lastAnimated_ = animated;
    if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setZoomScale(double scale, bool) {
    // std::clamp is undefined when the lower limit exceeds the upper, hence the std::max: with a
    // minimum of 2 and a maximum of 1, every scale becomes 2.
    zoom_ = std::clamp(scale, minimumZoomScale, std::max(minimumZoomScale, maximumZoomScale));
    if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

void ScrollView::setRefreshControl(std::shared_ptr<RefreshControl> control) {
    // The old control leaves the view tree before the new one enters; null just removes it.
    if (refresh_) refresh_->removeFromSuperview();
    refresh_ = std::move(control);
    if (refresh_) addSubview(refresh_);
}

void ScrollView::simulateDrag(Point offset) {
    if (!isScrollEnabled) return;
    auto keep = weak_from_this().lock();
    setContentOffset(offset, false);
    // Fetched after the scroll, whose callback may have changed the delegate, then held for both
    // calls below.
    auto d = delegate();
    if (d) d->scrollViewWillBeginDecelerating(*this);
    if (d) d->scrollViewDidEndDecelerating(*this);
}

}  // namespace platform
