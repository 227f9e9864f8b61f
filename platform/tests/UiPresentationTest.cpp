/*
 * Drives the view-controller half of the UI library by direct calls and compares what happens with
 * recorded traces. The fixture puts a tracked controller at the root of a key window; tracked
 * controllers append their life-cycle calls to one shared log, so the order between controllers
 * can be checked, while an application observer gathers UI events in a second list. Presentations,
 * pushes, pops and dismissals begin inside the call and end on the main queue, so tests often look
 * once before pump() and again after it. The application object is shared by the process, so the
 * user interface is reset before and after each test.
 */
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/PlatformTest.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/ContainerControllers.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Device.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Writes every life-cycle call as "<name>.<call>".
class Tracked : public ViewController {
public:
    // The base class is initialised before name_, so it copies the string before the move empties
    // it. The same string comes back from className(), and segues registered for "Root" or "A"
    // find their source by it.
    Tracked(std::string name, Log log) : ViewController(name), name_(std::move(name)), log_(std::move(log)) {}
    void viewDidLoad() override { log_->push_back(name_ + ".viewDidLoad"); }
    // The suffix tells a controller that enters a container from one that is merely uncovered: a
    // push logs "B.viewWillAppear(moving)", while the later pop logs a plain "A.viewWillAppear".
    void viewWillAppear(bool) override {
        log_->push_back(name_ + ".viewWillAppear" + (isMovingToParent() ? "(moving)" : ""));
    }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".viewDidAppear"); }
    void viewWillDisappear(bool) override {
        log_->push_back(name_ + ".viewWillDisappear" + (isMovingFromParent() ? "(moving)" : ""));
    }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".viewDidDisappear"); }
    void prepareForSegue(const StoryboardSegue& segue, const std::any& sender) override {
        log_->push_back(name_ + ".prepare:" + segue.identifier + "->" + segue.destination->className());
        // The pointer form of any_cast gives null for an empty sender or one of another type
        // instead of throwing, so a segue without a std::string sender adds no line here.
        if (auto text = std::any_cast<std::string>(&sender)) log_->push_back("sender:" + *text);
        // The destination is not on screen yet while the source prepares it.
        if (segue.destination->presentingViewController()) log_->push_back("already presented");
    }
    // The shake test needs this to make the controller itself first responder, in place of the
    // text field.
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(MotionType motion) override {
        if (motion == MotionType::Shake) log_->push_back(name_ + ".shake");
    }

private:
    std::string name_;
    // Shared with the fixture and the other tracked controllers of the test. Tests empty the
    // vector with clear(); pointing the fixture at a new vector would leave existing controllers
    // writing to the old one.
    Log log_;
};

class UiPresentationTest : public testing::PlatformTest {
protected:
    // The log has to exist before the root is made, because each controller copies the pointer
    // when it is constructed.
    void SetUp() override {
        PlatformTest::SetUp();
        resetUserInterfaceForTesting();
        NotificationCenter::resetForTesting();
        log = std::make_shared<std::vector<std::string>>();
        root = std::make_shared<Tracked>("Root", log);
        window = Window::makeKeyWindow(root);
        // Drops whatever putting the root into the window has logged, so a test's expected list
        // starts with its own first action.
        log->clear();
        // The lambda holds the fixture by a bare pointer and must not be called after the fixture
        // is gone. It is added after the window is made, so events starts empty for a test that
        // indexes it from 0.
        Application::shared().addObserver([this](const UiEvent& e) { events.push_back(e); });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the user interface goes first, while the base
        // fixture is still in place.
        resetUserInterfaceForTesting();
        PlatformTest::TearDown();
    }
    std::shared_ptr<Tracked> make(const std::string& name) { return std::make_shared<Tracked>(name, log); }

    Log log;
    std::shared_ptr<Tracked> root;
    std::shared_ptr<Window> window;
    std::vector<UiEvent> events;
};

using Strings = std::vector<std::string>;

// A transition has two halves. The "will" calls run inside present() or dismiss(); the "did" calls
// and then the completion run from the main queue at pump(). Hence three log lines before the
// first pump and six after it.
TEST_F(UiPresentationTest, FullScreenPresentAndDismissRunInThePlatformOrderWithCompletionsAfterTheChange) {
    auto b = make("B");
    // Set explicitly because the default style can leave the presenter on screen, and then Root
    // would log nothing.
    b->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    root->present(b, true, [&] {
        log->push_back("presented");
        EXPECT_EQ(root->presentedViewController(), b);
    });
    // The links between presenter and presented are in place as soon as present() returns, before
    // the transition has ended.
    EXPECT_EQ(root->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), root);
    EXPECT_TRUE(b->isBeingPresented());
    // B's view is loaded by the presentation itself, after Root has been told it will disappear.
    EXPECT_EQ(*log, (Strings{"Root.viewWillDisappear", "B.viewDidLoad", "B.viewWillAppear"}));
    pump();
    EXPECT_EQ(*log, (Strings{"Root.viewWillDisappear", "B.viewDidLoad", "B.viewWillAppear", "Root.viewDidDisappear",
                             "B.viewDidAppear", "presented"}));
    EXPECT_EQ(b->view()->window(), window);

    log->clear();
    bool dismissedSeen = false;
    // B presents nothing itself, so its dismiss() takes B away. The sheet test calls dismiss() on
    // the presenter instead, with the same result.
    b->dismiss(true, [&] {
        log->push_back("dismissed");
        // The completion runs once the dismissal is over.
        dismissedSeen = root->presentedViewController() == nullptr && b->presentingViewController() == nullptr;
    });
    // Until then the leaving controller is still the presented one.
    EXPECT_EQ(root->presentedViewController(), b);
    // The leaving state can be seen between the call and the pump, the time in which a second
    // request could arrive.
    EXPECT_TRUE(b->isBeingDismissed());
    pump();
    EXPECT_TRUE(dismissedSeen);
    EXPECT_EQ(*log, (Strings{"B.viewWillDisappear", "Root.viewWillAppear", "B.viewDidDisappear", "Root.viewDidAppear",
                             "dismissed"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(b->view()->superview(), nullptr);
    // One event for each transition, however many life-cycle calls it made. The source of the
    // dismissal is the presenter, although B made the call.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, UiEvent::Kind::Present);
    EXPECT_EQ(events[1].kind, UiEvent::Kind::Dismiss);
    EXPECT_EQ(events[1].controller, b);
    EXPECT_EQ(events[1].source, root);
}

TEST_F(UiPresentationTest, SheetLeavesThePresenterOnScreenOnCurrentSystemsButCoversItBefore13) {
    auto b = make("B");
    root->present(b, false);
    pump();
    EXPECT_EQ(*log, (Strings{"B.viewDidLoad", "B.viewWillAppear", "B.viewDidAppear"}));
    root->dismiss(false);
    pump();
    EXPECT_EQ(root->appearance(), ViewController::Appearance::Appeared);

    log->clear();
    Device::current().setSystemVersion("12.4");
    auto c = make("C");
    root->present(c, false);
    pump();
    EXPECT_EQ(c->resolvedPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(root->appearance(), ViewController::Appearance::Disappeared);
}

// A refused request drops its completion instead of calling it with a failure, so a caller cannot
// wait for it. The refusal shows up as a PresentRefused event.
TEST_F(UiPresentationTest, RefusedPresentationsRunNoCompletion) {
    auto b = make("B");
    auto c = make("C");
    int completions = 0;
    root->present(b, false, [&] { ++completions; });
    root->present(c, false, [&] { ++completions; });  // root already presents b
    auto loose = make("Loose");
    loose->present(make("D"), false, [&] { ++completions; });  // not in a window
    root->present(b, false, [&] { ++completions; });           // b is already shown
    pump();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), b);
    int refused = 0;
    // The comparison adds 0 or 1. Of the four requests one succeeds, which leaves three refusals.
    for (auto& e : events) refused += e.kind == UiEvent::Kind::PresentRefused;
    EXPECT_EQ(refused, 3);

    // Nothing presented and not presented: dismissing does nothing at all.
    bool ran = false;
    loose->dismiss(false, [&] { ran = true; });
    pump();
    EXPECT_FALSE(ran);
}

// With A over Root and B over A, dismissing from Root removes both levels under one completion,
// and the links of each level are cleared, not just the lowest one.
TEST_F(UiPresentationTest, DismissingFromTheRootTakesTheWholeChainAway) {
    auto a = make("A");
    auto b = make("B");
    root->present(a, false);
    pump();
    a->present(b, false);
    pump();
    EXPECT_EQ(topMostViewController(root), b);
    int completions = 0;
    root->dismiss(true, [&] { ++completions; });
    // A second dismissal while the first runs is ignored.
    root->dismiss(true, [&] { ++completions; });
    pump();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_EQ(topMostViewController(root), root);
}

// A test can stop a dismissal half-way: it has begun and stays so across turns of the main
// queue; finishing queues its end behind what is queued by then.
TEST_F(UiPresentationTest, AHeldDismissalEndsBehindWhatIsQueuedWhenItIsFinished) {
    auto b = make("B");
    b->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    root->present(b, false);
    pump();
    log->clear();
    // Switched on after B is shown and before the dismissal begins. From here a dismissal makes
    // its "will" calls and then waits, whatever the pump runs.
    ViewController::holdDismissalsForTesting();
    bool completed = false;
    b->dismiss(true, [&] { completed = true; });
    pump();
    EXPECT_TRUE(b->isBeingDismissed());
    EXPECT_EQ(root->presentedViewController(), b);
    EXPECT_FALSE(completed);
    EXPECT_EQ(*log, (Strings{"B.viewWillDisappear", "Root.viewWillAppear"}));

    // Queued ahead of the finish to show the order: the line lands between the two halves of the
    // dismissal. Had the finish run the second half directly, "B.viewDidDisappear" would come
    // first.
    main().async([&] { log->push_back("queued before the finish"); });
    ViewController::finishHeldDismissalsForTesting();
    pump();
    EXPECT_TRUE(completed);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(*log, (Strings{"B.viewWillDisappear", "Root.viewWillAppear", "queued before the finish",
                             "B.viewDidDisappear", "Root.viewDidAppear"}));
    // Finishing stopped the holding.
    root->present(b, false);
    pump();
    b->dismiss(false);
    pump();
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

// The walk goes from Root to the presented nav, to its top controller B, on to the presented tab
// controller and at last to its selected child D.
TEST_F(UiPresentationTest, TopMostWalksPresentedNavigationAndTabControllers) {
    auto a = make("A");
    auto b = make("B");
    auto nav = NavigationController::make(a);
    // The stack can be built before nav is on screen; nav is then presented with B already on top.
    nav->pushViewController(b, false);
    root->present(nav, false);
    pump();
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(topMostViewController(root), b);
    EXPECT_EQ(b->navigationController(), nav);

    auto c = make("C");
    auto d = make("D");
    auto tab = std::make_shared<TabBarController>();
    tab->setViewControllers({c, d});
    // The index counts from 0, so 1 selects D, and the walk must end there and not at C.
    tab->setSelectedIndex(1);
    b->present(tab, false);  // a child presents through its container
    pump();
    EXPECT_EQ(nav->presentedViewController(), tab);
    // Unlike topViewController(), which named B above, this also takes in what is presented over
    // the stack.
    EXPECT_EQ(nav->visibleViewController(), tab);
    EXPECT_EQ(topMostViewController(root), d);
    EXPECT_EQ(d->tabBarController(), tab);
    // A null start gives null back, so a caller may pass a window's root without checking it
    // first.
    EXPECT_EQ(topMostViewController(nullptr), nullptr);
}

// A push logs in the order of a full-screen presentation: will disappear, load, will appear, did
// disappear, did appear. Here the entering controller is also marked as moving into its parent.
TEST_F(UiPresentationTest, NavigationPushAndPopDriveTheTopControllersAppearance) {
    auto a = make("A");
    auto nav = NavigationController::make(a);
    window->setRootViewController(nav);
    pump();
    // Swapping the window's root has logged calls for Root and A, which do not belong to the push.
    log->clear();
    auto b = make("B");
    bool pushed = false;
    nav->pushViewController(b, true, [&] { pushed = true; });
    pump();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(*log, (Strings{"A.viewWillDisappear", "B.viewDidLoad", "B.viewWillAppear(moving)", "A.viewDidDisappear",
                             "B.viewDidAppear"}));
    // Compares addresses: the bar shows the very item B owns, so later changes to that item are
    // changes to what the bar holds.
    EXPECT_EQ(nav->navigationBar()->topItem(), &b->navigationItem());

    log->clear();
    // The popped controller is returned at once, while the appearance calls are complete after the
    // pump.
    EXPECT_EQ(nav->popViewController(true), b);
    pump();
    EXPECT_EQ(*log, (Strings{"B.viewWillDisappear(moving)", "A.viewWillAppear", "B.viewDidDisappear", "A.viewDidAppear"}));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(nav->popViewController(true), nullptr);  // the root stays
}

// A scene is a factory stored under a board name and a scene name. Instantiating runs the factory,
// which is why two requests give two controllers.
TEST_F(UiPresentationTest, StoryboardsMakeControllersByIdentifier) {
    Storyboard::registerScene("Main", "VelmoraViewController",
                              [] { return std::make_shared<ViewController>("VelmoraViewController"); });
    Storyboard::setInitialScene("Main", "VelmoraViewController");
    auto board = Storyboard::named("Main");
    ASSERT_NE(board, nullptr);
    auto a = board->instantiateViewController("VelmoraViewController");
    auto b = board->instantiateViewController("VelmoraViewController");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);  // a fresh controller each time
    EXPECT_EQ(a->className(), "VelmoraViewController");
    // The factory sets no storyboard name; the controller receives it on the way through the
    // board.
    EXPECT_EQ(a->storyboardName(), "Main");
    // Making a controller does not build its view, so code that needs the view cannot count on it
    // after instantiation.
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_EQ(board->instantiateInitialViewController()->className(), "VelmoraViewController");
    EXPECT_EQ(board->instantiateViewController("NoSuchScene"), nullptr);
    // No scene was registered under this board name, so the board itself is null and must be
    // checked before use.
    EXPECT_EQ(Storyboard::named("Tutorial"), nullptr);
}

// A segue is looked up by the source's class name and its identifier. The source's prepareForSegue
// runs before the destination's view is loaded, so values set there are ready for viewDidLoad.
TEST_F(UiPresentationTest, SeguePreparesTheDestinationThenPresentsOrPushesIt) {
    Storyboard::registerScene("Main", "Extra", [this] { return make("Extra"); });
    Storyboard::registerSegue("Root", "presentExtraView", "Main", "Extra");
    // The four log lines are expected without a pump: preparing and the first half of the
    // presentation happen inside performSegue().
    root->performSegue("presentExtraView", std::string("the root"));
    EXPECT_EQ(*log, (Strings{"Root.prepare:presentExtraView->Extra", "sender:the root", "Extra.viewDidLoad",
                             "Extra.viewWillAppear"}));
    ASSERT_NE(root->presentedViewController(), nullptr);
    EXPECT_EQ(root->presentedViewController()->className(), "Extra");
    // The segue is recorded ahead of the presentation it causes, so it is the front event.
    EXPECT_EQ(events.front().kind, UiEvent::Kind::Segue);
    EXPECT_EQ(events.front().text, "presentExtraView");

    // Unknown identifiers change nothing.
    log->clear();
    root->performSegue("noSuchSegue");
    EXPECT_TRUE(log->empty());

    // A show segue inside a navigation controller pushes.
    auto a = make("A");
    auto nav = NavigationController::make(a);
    // A definition can carry its own factory, so this destination needs no registered scene.
    SegueDefinition show;
    show.makeDestination = [this] { return make("Next"); };
    show.kind = SegueKind::Show;
    Storyboard::registerSegue("A", "next", show);
    a->performSegue("next");
    // Checked without a pump, and nav is in no window: the stack changes at the call itself.
    EXPECT_EQ(nav->topViewController()->className(), "Next");
}

// tapAction() answers whether the tap was accepted. The handler runs later, from the main queue,
// once the alert has left, so it finds Root free to present something else.
TEST_F(UiPresentationTest, TappingAnAlertActionRunsItsHandlerOnceAfterTheAlertLeaves) {
    int first = 0, second = 0;
    bool goneWhenHandled = false;
    auto alert = AlertController::make("Title", "Message");
    alert->addAction(AlertAction::make("Cancel", AlertAction::Style::Cancel, [&](AlertAction&) { ++first; }));
    alert->addAction(AlertAction::make("OK", AlertAction::Style::Default, [&](AlertAction&) {
        ++second;
        goneWhenHandled = root->presentedViewController() == nullptr;
    }));
    EXPECT_FALSE(alert->tapAction(1));  // not on screen yet
    root->present(alert, true);
    pump();
    EXPECT_EQ(AlertController::presented(), alert);
    EXPECT_EQ(alert->actionTitles(), (Strings{"Cancel", "OK"}));

    // The first accepted tap starts the alert's departure, so the two after it are refused even
    // though no pump has run, whether they name the same button or another.
    EXPECT_TRUE(alert->tapAction(1));
    EXPECT_FALSE(alert->tapAction(1));
    EXPECT_FALSE(alert->tapAction("Cancel"));
    pump();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(goneWhenHandled);
    EXPECT_EQ(AlertController::presented(), nullptr);
    EXPECT_FALSE(alert->tapAction("OK"));
    pump();
    EXPECT_EQ(second, 1);

    std::vector<UiEvent::Kind> kinds;
    for (auto& e : events) kinds.push_back(e.kind);
    // The action is recorded at the tap and so comes before the dismissal it sets off.
    EXPECT_EQ(kinds, (std::vector<UiEvent::Kind>{UiEvent::Kind::Present, UiEvent::Kind::AlertAction,
                                                 UiEvent::Kind::Dismiss}));
    EXPECT_EQ(events[1].text, "OK");
}

TEST_F(UiPresentationTest, ShareSheetKeepsItsItemsAndReportsAfterItLeaves) {
    auto sheet = std::make_shared<ActivityViewController>(std::vector<Json>{"text to share"});
    std::string reported;
    // The check inside this lambda counts for something only if the lambda runs, which the
    // comparison of reported at the end confirms.
    sheet->completion = [&](const std::string& type, bool completed) {
        reported = type + (completed ? " done" : " cancelled");
        EXPECT_EQ(root->presentedViewController(), nullptr);
    };
    // Not presented yet, so there is nothing to finish and reported stays empty.
    EXPECT_FALSE(sheet->finish("copy", true));
    root->present(sheet, true);
    pump();
    EXPECT_EQ(sheet->activityItems(), (std::vector<Json>{"text to share"}));
    // An empty activity type with false is a cancelled share: "" followed by " cancelled" gives
    // the leading space expected below.
    EXPECT_TRUE(sheet->finish("", false));
    pump();
    EXPECT_EQ(reported, " cancelled");
}

// No pump here: unlike a presentation, a root change runs both halves of the appearance calls
// inside setRootViewController(). The new view takes the first place among the window's subviews.
TEST_F(UiPresentationTest, WindowRootChangeSwapsTheFirstSubviewAndAppearance) {
    auto other = make("Other");
    window->setRootViewController(other);
    EXPECT_EQ(window->subviews().front(), other->view());
    EXPECT_EQ(root->view()->superview(), nullptr);
    EXPECT_EQ(*log, (Strings{"Root.viewWillDisappear", "Other.viewDidLoad", "Other.viewWillAppear",
                             "Root.viewDidDisappear", "Other.viewDidAppear"}));
    EXPECT_EQ(Application::shared().keyWindow(), window);
    EXPECT_TRUE(window->isKeyWindow());
}

// The field does not use the shake, so it passes up through the view to the controller, which logs
// it.
TEST_F(UiPresentationTest, ShakeTravelsFromTheFirstResponderUpToItsController) {
    auto field = std::make_shared<TextField>();
    root->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    Application::shared().simulateShake();
    EXPECT_EQ(*log, (Strings{"Root.shake"}));
    // There is one first responder at a time, so taking the role ends the field's editing. The
    // second shake then starts at the controller and adds one more line, two in all.
    ASSERT_TRUE(root->becomeFirstResponder());
    EXPECT_FALSE(field->isEditing());
    Application::shared().simulateShake();
    EXPECT_EQ(log->size(), 2u);
}

// The themed controller is a child of the presented nav, so the change has to travel through the
// container. Setting Dark a second time changes nothing and is not reported, so the count stays at
// 1.
TEST_F(UiPresentationTest, TraitChangesReachControllersOnce) {
    struct Themed : ViewController {
        int changes = 0;
        void traitCollectionDidChange(const TraitCollection&) override { ++changes; }
    };
    auto themed = std::make_shared<Themed>();
    auto nav = NavigationController::make(themed);
    root->present(nav, false);
    pump();
    Application::shared().setUserInterfaceStyle(InterfaceStyle::Dark);
    Application::shared().setUserInterfaceStyle(InterfaceStyle::Dark);
    EXPECT_EQ(themed->changes, 1);
    EXPECT_EQ(themed->traitCollection().userInterfaceStyle, InterfaceStyle::Dark);
}

class PresentationRecorder : public ApplicationDelegate {
public:
    Strings calls;
    bool didFinishLaunching(Application&, const Json& options) override {
        calls.push_back("launch:" + json::compact(options));
        return true;
    }
    void willResignActive(Application&) override { calls.push_back("resign"); }
    void didEnterBackground(Application&) override { calls.push_back("background"); }
    void willEnterForeground(Application&) override { calls.push_back("foreground"); }
    void didBecomeActive(Application&) override { calls.push_back("active"); }
    bool openUrl(Application&, const std::string& url, const Json&) override {
        calls.push_back("open:" + url);
        return true;
    }
};

// Launching leads to "active", leaving passes through "resign" before "background", and returning
// gives "foreground" before "active". These calls arrive without a pump.
TEST_F(UiPresentationTest, ApplicationLifeCycleReachesTheDelegateAndTheNotificationCentre) {
    auto delegate = std::make_shared<PresentationRecorder>();
    Strings posted;
    for (const char* name : {kAppDidBecomeActive, kAppDidEnterBackground, kAppWillEnterForeground})
        NotificationCenter::defaultCenter().addObserver(name, [&posted](const Notification& n) { posted.push_back(n.name); });
    EXPECT_TRUE(Application::shared().launch(delegate, Json{{"k", 1}}));
    Application::shared().enterBackground();
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
    Application::shared().enterForeground();
    EXPECT_TRUE(Application::shared().deliverOpenUrl("velmora://pay"));
    EXPECT_EQ(delegate->calls, (Strings{"launch:{\"k\":1}", "active", "resign", "background", "foreground", "active",
                                        "open:velmora://pay"}));
    // Four entries against the delegate's seven: launch, resign and the opened URL have no
    // observer here.
    EXPECT_EQ(posted, (Strings{kAppDidBecomeActive, kAppDidEnterBackground, kAppWillEnterForeground,
                               kAppDidBecomeActive}));
}

// Schemes match without regard to case, both in the set ("TEL" accepts "tel:") and in the URL
// ("HTTPS:" is accepted by "https"). A URL added singly opens itself and not its whole scheme.
TEST_F(UiPresentationTest, OpeningUrlsFollowsTheOpenableSetAndIsRecorded) {
    auto& app = Application::shared();
    app.setOpenableSchemes({"TEL", "https"});
    app.addOpenableUrl("kakaotalk://launch");
    EXPECT_TRUE(app.canOpenURL("tel:01012345678"));
    EXPECT_TRUE(app.canOpenURL("HTTPS://example.org"));
    EXPECT_TRUE(app.canOpenURL("kakaotalk://launch"));
    EXPECT_FALSE(app.canOpenURL("kakaotalk://other"));
    EXPECT_FALSE(app.canOpenURL("not a url"));
    EXPECT_FALSE(app.canOpenURL(""));

    std::vector<bool> answers;
    app.open("tel:119", Json::object(), [&](bool ok) { answers.push_back(ok); });
    app.open("market://details", Json::object(), [&](bool ok) { answers.push_back(ok); });
    // The answer never comes inside open(); both arrive at the pump, in the order of the requests.
    EXPECT_TRUE(answers.empty());
    pump();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // A failed attempt is recorded as well, so a test can see what was asked for even when nothing
    // could open it.
    ASSERT_EQ(app.openedUrls().size(), 2u);
    EXPECT_EQ(app.openedUrls()[1].url, "market://details");
    EXPECT_FALSE(app.openedUrls()[1].success);
}

}  // namespace
}  // namespace platform
