/*
 * Checks how the main screen's controller answers the web engine: which navigations load, which
 * become native bridge calls, which go to the system opener, and what is written to the log.
 * SetUp() leaves the portal's login page finished and the journal empty; tests then navigate
 * through the engine, call pump() so that queued work runs, and read the evaluated scripts, the
 * opened URLs or the log lines. Later tests cover failures, the spinner, the chatbot flag, the
 * cache reset and the alert and confirm panels. Settings and logs are shared by the process, so
 * loops over cases reset what a former case may have left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/QZWebKitFunction.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Url.h"
#include "platform/testing/CountedLines.h"
#include "platform/ui/Alert.h"
#include "platform/web/WebsiteDataStore.h"

namespace app::testing {
namespace {

// The page most bridge tests call from. Its scheme, host and port together make up the portal's
// origin, which the bridge checks compare with.
const std::string kPolicyLoginUrl = "https://portal.velmoradalvo.example/mobile/login";

class NavigationPolicyTest : public AppTest {
protected:
    // Launches the application and brings the login page to its finish, because the bridge and the
    // hand-offs depend on which page is shown.
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(launch());
        controller = mainController();
        webView = controller->wvMain.lock();
        engine = engineOf(controller);
        ASSERT_NE(engine, nullptr);
        // The login page arrives.
        ASSERT_TRUE(engine->commit());
        ASSERT_TRUE(engine->finish());
        pump();
        // The finished page has already been sent the gesture scripts; they are dropped so that a
        // test sees the scripts of its own calls.
        webView->clearJournal();
    }

    // The log lines holding `part` or `other` while the page navigates `navigate(i)` for each i
    // below `count`, 10 ms apart, and in the two minutes after.
    std::vector<std::string> linesWhile(const std::string& part, const std::string& other, int count,
                                        const std::function<void(int)>& navigate) {
        std::vector<std::string> lines;
        // The sink writes into a local vector by reference, so it must be replaced before this
        // method returns.
        platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& message) {
            // One condition for both texts, so a line that holds both is collected once and its
            // calls are not counted twice.
            if (message.find(part) != std::string::npos || message.find(other) != std::string::npos)
                lines.push_back(message);
        });
        for (int i = 0; i < count; ++i) {
            navigate(i);
            pump();
            // Keeps the journal from growing through hundreds of navigations.
            webView->clearJournal();
            advance(0.01);
        }
        // Summed lines are written later than the calls they count. Without this wait the last
        // sums would be missing and the totals would come out too low.
        advance(120);
        pump();
        platform::Log::setSink({});
        return lines;
    }

    // Holds the URLs opened since the application started, not since the last call. Tests with
    // several cases therefore remember the size beforehand and compare what was added.
    std::vector<std::string> opened() {
        std::vector<std::string> urls;
        for (const auto& o : platform::Application::shared().openedUrls()) urls.push_back(o.url);
        return urls;
    }

    bool logged(const std::string& line) { return loggedOnceOut(line); }

    // Shows the page, then sends the URL from it (or from a frame of it); the policy's answer.
    std::optional<bool> sendFrom(const std::string& page, const std::optional<std::string>& senderFrame,
                                 const std::string& url) {
        // Empty when the page could not be committed or finished, so a caller's has_value() check
        // covers the preparation as well as the navigation itself.
        engine->navigate(page);
        if (!engine->commit() || !engine->finish()) return std::nullopt;
        pump();
        webView->clearJournal();
        platform::HeadlessWebEngine::NavigationOptions from;
        // No value means that the page itself sends the URL. An empty text is something else: a
        // frame whose address the engine cannot tell.
        from.senderFrameUrl = senderFrame;
        auto decision = engine->navigate(url, from);
        pump();
        return decision;
    }

    // Gives the controller's error segue a destination with a class name of its own, so that a
    // test can recognise the error screen when it is presented.
    void registerErrorScreen() {
        platform::SegueDefinition definition;
        definition.makeDestination = [] { return std::make_shared<platform::ViewController>("VelmoraErrorVC"); };
        platform::Storyboard::registerSegue("VelmoraViewController", "presentErrorView", definition);
    }

    std::shared_ptr<VelmoraViewController> controller;
    std::shared_ptr<platform::WebView> webView;
    std::shared_ptr<platform::HeadlessWebEngine> engine;
};

TEST_F(NavigationPolicyTest, OnlyWebPagesLoadAndOtherUrlsLeaveTheApplication) {
    struct Case {
        std::string url;
        bool allowed;
        std::optional<std::string> opened;
    };
    // "httpx" begins like a web scheme but is none, and it is not opened either. A mailto: link
    // that has "jscall:" further on is judged by its own scheme and opened as mail.
    const Case cases[] = {
        {"tel:0212345678", false, "tel:0212345678"},
        {"mailto:help@h.example", false, "mailto:help@h.example"},
        // "jscall:" later in another scheme's URL is not a bridge call.
        {"mailto:x?body=jscall:y", false, "mailto:x?body=jscall:y"},
        {"itms-apps://itunes.apple.com/app/id1", false, "itms-apps://itunes.apple.com/app/id1"},
        {"httpx://h/p", false, std::nullopt},
        {"", false, std::nullopt},  // a request without a URL
        {"http://h.example/p", true, std::nullopt},
        {"https://h.example/p", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto before = opened().size();
        auto decision = engine->navigate(c.url);
        pump();
        ASSERT_TRUE(decision.has_value());
        EXPECT_EQ(*decision, c.allowed);
        auto now = opened();
        // Compares all that was opened since the case began, so a URL opened twice fails just as a
        // missing one does.
        EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(before), now.end()),
                  c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
    }
}

// A bridge call travels as a navigation that is always cancelled; its answer comes back as a
// script evaluated in the page.
TEST_F(NavigationPolicyTest, JscallIsCancelledAndReachesTheProcessorOnce) {
    auto decision = engine->navigate("jscall://sendIsInHospitalWithCallBackFn?callBackFn=onHospital");
    pump();
    ASSERT_TRUE(decision.has_value());
    EXPECT_FALSE(*decision);
    EXPECT_EQ(webView->evaluatedScripts(),
              (std::vector<std::string>{
                  "onHospital('{\"success\":\"비콘이 설정되지 않았습니다.\",\"result\":\"IOException\"}')"}));
    // The page stays where it was and nothing leaves the application.
    EXPECT_EQ(webView->url(), kPolicyLoginUrl);
    // The cancelled navigation leaves no load pending, so the engine is idle on the same page.
    EXPECT_EQ(engine->phase(), platform::HeadlessWebEngine::Phase::Idle);
    EXPECT_TRUE(opened().empty());
    // The log names the operation, not the values the page sent.
    EXPECT_TRUE(logged("parseToNativeFunctions(_:) | jscall sendIsInHospitalWithCallBackFn"));
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("callBackFn="), std::string::npos) << line;
}

TEST_F(NavigationPolicyTest, OnlyPagesOfThePortalOrAllowedHostsReachTheBridge) {
    const std::string call = "jscall://sendIsInHospitalWithCallBackFn?callBackFn=onHospital";
    struct Case {
        const char* name;
        std::string page;
        platform::Json bridgeHosts;
        bool answered;
    };
    // Each page makes the same call. The third host has the portal's name inside it with more text
    // on both sides, and is refused because hosts are compared whole. The fourth is let in by the
    // configured list, where upper and lower case count as equal.
    const Case cases[] = {
        {"portal page", kPolicyLoginUrl, nullptr, true},
        {"another host", "https://pages.other.example/p", nullptr, false},
        {"a host that only ends like the portal's", "https://evilportal.velmoradalvo.example.net/p", nullptr, false},
        {"an allowed host, any case", "https://Pages.Other.example/p", platform::Json::array({"pages.other.example"}),
         true},
        {"a host not in the list", "https://pages.other.example/p", platform::Json::array({"third.example"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without a list writes an empty one, so that hosts allowed by another row do not
        // stay allowed.
        if (c.bridgeHosts.is_null())
            platform::EditionSettings::shared().set(AppConfig::kBridgeHostsKey, platform::Json::array());
        else
            platform::EditionSettings::shared().set(AppConfig::kBridgeHostsKey, c.bridgeHosts);
        engine->navigate(c.page);
        ASSERT_TRUE(engine->commit());
        ASSERT_TRUE(engine->finish());
        pump();
        webView->clearJournal();
        // Two rows are refused for the same host. Clearing the log makes sure the line found below
        // comes from this row.
        platform::VelmoraLogger::resetForTesting();
        auto decision = engine->navigate(call);
        pump();
        ASSERT_TRUE(decision.has_value());
        // The navigation is cancelled whether or not the call is answered; the difference shows in
        // the number of scripts.
        EXPECT_FALSE(*decision);
        EXPECT_EQ(webView->evaluatedScripts().size(), c.answered ? 1u : 0u);
        if (!c.answered) {
            // The log writes the host in lower case, so the expected line is lowered too.
            auto host = platform::Url::parse(c.page)->host;
            std::transform(host.begin(), host.end(), host.begin(), [](unsigned char ch) { return std::tolower(ch); });
            EXPECT_TRUE(logged("parseToNativeFunctions(_:) | refused a call from a page of another host " + host +
                               " sendIsInHospitalWithCallBackFn"));
        }
    }
    EXPECT_TRUE(opened().empty());
}

// Another host's page calling native code every 10 ms for 10 s, with names of its own making
// (256 KB long, a new one each time): the refusals are summed by host into a line a second with
// their count, each cut to a bounded length; the navigation lines pass the same bound.
TEST_F(NavigationPolicyTest, AForeignPagesFloodOfCallsIsSummedAndCutInTheLog) {
    engine->navigate("https://pages.other.example/p");
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->finish());
    pump();
    // Lets two seconds pass so that lines from loading the page are out of the way before bytes
    // are counted.
    advance(2);
    size_t bytes = 0;
    std::vector<std::string> refused;
    platform::Log::setSink([&](platform::LogLevel, const std::string&, const std::string& message) {
        // Adds up every line, not just the refusals, which puts the navigation lines under the
        // same limit. A single uncut name is 256 KB and would break the 30 KB bound by itself.
        bytes += message.size();
        if (message.find("refused a call from a page of another host") != std::string::npos) refused.push_back(message);
    });
    const std::string huge(262144, 'n');
    for (int i = 0; i < 1000; ++i) {
        // The number in front makes each name different, so lines that were summed by name would
        // never come together; summing has to go by host.
        engine->navigate("jscall://" + std::to_string(i) + huge + "?callBackFn=x");
        pump();
        webView->clearJournal();
        advance(0.01);
    }
    // Gives the last sum time to be written before the sink is removed.
    advance(5);
    pump();
    platform::Log::setSink({});
    // A line at once, then one a second: 11 or so, each under 1.1 KB.
    EXPECT_LE(refused.size(), 13u);
    EXPECT_LT(bytes, 30u * 1024);
    size_t calls = 0;
    for (const auto& line : refused) {
        EXPECT_LT(line.size(), 1100u);
        // The name is cut after a run of its letters and followed by a number that begins 2622.
        // That fits the length of the whole uncut text, as the names alone have 262145 to 262147
        // characters.
        EXPECT_NE(line.find("nnnnnnnn... (2622"), std::string::npos) << line.substr(0, 100);
        const size_t open = line.rfind(" (");
        // A line ending in " times)" stands for the number after its last " (", so "... (100
        // times)" adds 100 and a line without that ending adds 1. Searching from the back skips
        // the bracket that belongs to the cut name.
        calls += line.compare(line.size() - 7, 7, " times)") == 0 ? std::stoul(line.substr(open + 2)) : 1;
    }
    EXPECT_EQ(calls, 1000u);
}

// Frames of 300 hosts in the portal's page, each calling native code twice: the first two hosts'
// refusals are told by host, as lines that matter; the others' are summed together in one
// line, however many hosts a page frames, so that they cannot outnumber the lines that matter.
// Every call is counted.
TEST_F(NavigationPolicyTest, RefusedCallsOfHostsBeyondTheFirstFewAreSummedTogether) {
    engine->navigate(kPolicyLoginUrl);
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->finish());
    pump();
    advance(2);
    const std::string kind = "refused a call from a page of another host";
    const auto refused = linesWhile(kind, kind, 600, [&](int i) {
        platform::HeadlessWebEngine::NavigationOptions from;
        // 600 calls over 300 hosts: call 0 and call 300 both come from h0, three seconds apart at
        // 10 ms a call.
        from.senderFrameUrl = "https://h" + std::to_string(i % 300) + ".other.example/frame";
        engine->navigate("jscall://sendIsInHospitalWithCallBackFn?callBackFn=x", from);
    });
    // The space at the end matters. A line that names a host goes on after it, while the shared
    // line for the other hosts does not match and is counted without adding a host.
    const std::string named = "refused a call from a page of another host ";
    std::set<std::string> hosts;
    size_t calls = 0;
    for (const auto& line : refused) {
        calls += platform::testing::timesOf(line);
        const size_t at = line.find(named);
        if (at == std::string::npos) continue;
        const size_t host = at + named.size();
        // The host is the text from the end of the phrase to the next space.
        hosts.insert(line.substr(host, line.find(' ', host) - host));
    }
    // The second round of calls must not name further hosts, so the set holds the first two and no
    // more, while the total still accounts for all 600 calls.
    EXPECT_EQ(hosts, (std::set<std::string>{"h0.other.example", "h1.other.example"}));
    EXPECT_EQ(calls, 600u);
    EXPECT_LE(refused.size(), 16u) << "the others' line is summed, a line a second at most";
}

// The portal's page calling 300 names of its own making, and handing off 300 schemes of its own
// making: the first 16 of each kind are named, the rest summed under the kind, and every call
// and hand-off is counted once, so that no flood of names fills the view's lines.
TEST_F(NavigationPolicyTest, CallsAndHandOffsOfNamesBeyondTheFirstFewAreSummedTogether) {
    engine->navigate(kPolicyLoginUrl);
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->finish());
    pump();
    advance(2);
    // Each row gives a URL with "{}" for the number, the start of a line that names it, and the
    // text of the shared line used once the names run out.
    struct Row {
        std::string url;
        std::string named;
        std::string kind;
    } rows[] = {
        {"jscall://made{}?x=1", "parseToNativeFunctions(_:) | jscall made",
         "parseToNativeFunctions(_:) | jscall, one of more names than the first ones of the last minute"},
        {"made{}-scheme:go", "parseToNativeFunctions(_:) | open made",
         "parseToNativeFunctions(_:) | open, one of more schemes than the first ones of the last minute"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const auto lines = linesWhile(row.named, row.kind, 300, [&](int i) {
            std::string url = row.url;
            url.replace(url.find("{}"), 2, std::to_string(i));
            engine->navigate(url);
        });
        std::set<std::string> named;
        size_t counted = 0;
        for (const auto& line : lines) {
            counted += platform::testing::timesOf(line);
            // Cut from the start of the matched text, so that whatever stands before it cannot
            // make two lines of one name look different.
            if (line.find(row.named) != std::string::npos) named.insert(line.substr(line.find(row.named)));
        }
        EXPECT_EQ(named.size(), 16u);
        // The first 16 names count one each, so the shared lines have to account for the remaining
        // 284.
        EXPECT_EQ(counted, 300u);
        // 300 calls at 10 ms last three seconds, which needs about four shared lines at one a
        // second; eight leaves some room.
        EXPECT_LE(lines.size(), 16u + 8u) << "the others' line is summed, a line a second at most";
    }
}

// A page that asks for an alert every 10 ms, answered at once while the first is shown: the
// line of its asks is written at once, then summed a second at a time; every ask is counted.
TEST_F(NavigationPolicyTest, APagesAlertsAgainAndAgainAreSummed) {
    const std::string part = "webView(_:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:)";
    // There is one wording to look for here, so it is passed for both texts. The alerts are never
    // tapped: the first stays shown while the others are asked for.
    const auto lines = linesWhile(part, part, 300, [&](int) { engine->alert("again"); });
    size_t asks = 0;
    for (const auto& line : lines) asks += platform::testing::timesOf(line);
    EXPECT_EQ(asks, 300u);
    EXPECT_LE(lines.size(), 6u) << "a line a second at most, the first at once";
}

TEST_F(NavigationPolicyTest, TheBridgeAnswersTheOriginNotTheHost) {
    const std::string call = "jscall://sendIsInHospitalWithCallBackFn?callBackFn=onHospital";
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> senderFrame;
        bool answered;
    };
    // The bridge compares scheme, host and port of the sender. Plain http and port 8443 are
    // refused, while a written-out 443 equals the https default. The last two rows show that the
    // frame that sends the call decides, not the page around it.
    const Case cases[] = {
        {"the portal", kPolicyLoginUrl, std::nullopt, true},
        {"the portal's host over plain http", "http://portal.velmoradalvo.example/injected", std::nullopt, false},
        {"the portal's host on another port", "https://portal.velmoradalvo.example:8443/", std::nullopt, false},
        {"the portal's default port written out", "https://portal.velmoradalvo.example:443/x", std::nullopt, true},
        {"another site's frame in the portal's page", kPolicyLoginUrl, "https://evil.example/frame", false},
        {"the portal's frame in another site's page", "https://evil.example/p", kPolicyLoginUrl, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty result would mean that the page did not load, and then zero scripts would prove
        // nothing about a refusal.
        ASSERT_TRUE(sendFrom(c.page, c.senderFrame, call).has_value());
        EXPECT_EQ(webView->evaluatedScripts().size(), c.answered ? 1u : 0u);
    }
}

// A hand-off to the system opener goes from whichever page the view shows, as every URL that
// is not a web page does, but a frame of another site inside that page hands nothing off.
TEST_F(NavigationPolicyTest, ThePageShownHandsUrlsToTheSystemButNotAForeignFrameInIt) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::string> senderFrame;
        std::string url;
        bool opened;
    };
    // Unlike the bridge, a hand-off does not need the portal: another site's own page may open its
    // links. What counts is that a sending frame has the same origin as the page shown, so a third
    // site's frame, a plain-http frame of the same host and a frame that cannot be told are
    // refused.
    const Case cases[] = {
        {"the portal's telephone link", kPolicyLoginUrl, std::nullopt, "tel:0212345678", true},
        {"a foreign frame's telephone link", kPolicyLoginUrl, "https://evil.example/frame", "tel:0299999999", false},
        {"a foreign frame's text message", kPolicyLoginUrl, "https://evil.example/frame", "sms:0299999999", false},
        {"a foreign frame's partner link", kPolicyLoginUrl, "https://evil.example/frame", "velmorapharm://dalvo:x", false},
        {"a frame the engine cannot tell", kPolicyLoginUrl, "", "tel:0299999999", false},
        {"another site's page's mail link", "https://clinic.example/p", std::nullopt, "mailto:x@clinic.example", true},
        {"another site's page's telephone link", "https://clinic.example/p", std::nullopt, "tel:0233334444", true},
        {"a frame of that site in its page", "https://clinic.example/p", "https://clinic.example/f", "tel:0233334444", true},
        {"a frame of a third site in that page", "https://clinic.example/p", "https://evil.example/frame", "tel:0299999999",
         false},
        {"a plain-http frame of the page's host", "https://clinic.example/p", "http://clinic.example/f", "tel:0299999999",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = opened().size();
        auto decision = sendFrom(c.page, c.senderFrame, c.url);
        ASSERT_TRUE(decision.has_value());
        // These URLs never load in the web view, opened or not, so the decision is the same in
        // each row.
        EXPECT_FALSE(*decision);
        const auto now = opened();
        EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(before), now.end()),
                  c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        // The refused rows all name a sender frame, which is why the optional can be read here. A
        // new refused row needs one too.
        if (!c.opened) {
            // The line tells the frame's host, or "(none)" where the engine could not tell it, and
            // the scheme up to the first colon. The number or address after the scheme is left
            // out.
            EXPECT_TRUE(logged("parseToNativeFunctions(_:) | refused a hand-off from a frame of another host " +
                               (c.senderFrame->empty() ? std::string("(none)") : platform::Url::parse(*c.senderFrame)->host) +
                               " " + c.url.substr(0, c.url.find(':'))));
        }
    }
}

TEST_F(NavigationPolicyTest, PlainHttpIsAnsweredOnlyOnTheLoopbackPortal) {
    const std::string call = "jscall://sendIsInHospitalWithCallBackFn?callBackFn=onHospital";
    for (const auto& [setting, page, answered] :
         {std::tuple{std::string("http://127.0.0.1:8080"), std::string("http://127.0.0.1:8080/index"), true},
          std::tuple{std::string("http://127.0.0.1:8080"), std::string("http://127.0.0.1:9090/index"), false},
          std::tuple{std::string("http://portal.velmoradalvo.example"), std::string("http://portal.velmoradalvo.example/x"),
                     false}}) {
        SCOPED_TRACE(setting + " " + page);
        // Changed after the launch and still effective, so the portal's address is read when a
        // call is judged and not once at the start.
        platform::EditionSettings::shared().set(AppConfig::kPortalHostKey, setting);
        engine->navigate(page);
        ASSERT_TRUE(engine->commit());
        ASSERT_TRUE(engine->finish());
        pump();
        webView->clearJournal();
        engine->navigate(call);
        pump();
        EXPECT_EQ(webView->evaluatedScripts().size(), answered ? 1u : 0u);
    }
}

TEST_F(NavigationPolicyTest, OperationsLogTheirNamesAndLabelsNotTheValues) {
    // Calls whose parameters carry personal or payment values, partly inside percent-encoded JSON,
    // so the log has to leave out values at both levels.
    const char* urls[] = {
        "jscall://prescriptionWithInfoDic?infoDic=%7B%22rrn%22%3A%229001011234567%22%7D",
        "jscall://sendZORFidoWithCallBackFn?callBackFn=f&target=t&type=reg&fidoId=FIDO-ID-0042",
        "jscall://addAlarmScheduleWithCallBackFn?callBackFn=f&startDate=s&endDate=e&count=1"
        "&actionValues=%5B%7B%22drug%22%3A%22INSULIN-DOSE%22%7D%5D&pId=p&cipherKey=CIPHER-KEY-123456",
        "jscall://managementPaymentCardWithPaymentType?paymentType=card&actionName=n"
        "&actionValue=%7B%22card%22%3A%224111111111111111%22%7D",
    };
    for (const char* url : urls) engine->navigate(url);
    pump();
    const auto lines = platform::VelmoraLogger::recentLines();
    // The dictionary {"rrn": ...} is logged as the list of its keys, which is enough to see what
    // kind of data the page sent.
    EXPECT_TRUE(logged("prescription(infoDic:) | [\"rrn\"]"));
    // Each value is looked for in all the lines kept, whichever operation wrote them.
    for (const char* secret : {"9001011234567", "FIDO-ID-0042", "CIPHER-KEY-123456", "INSULIN-DOSE", "4111111111111111"})
        for (const auto& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(NavigationPolicyTest, LocalAndScriptUrlsNeverReachTheSystemOpener) {
    // Several of these are written with capitals, since the case of a scheme must not change the
    // outcome. The prefixed forms, such as view-source: and blob:, carry another address behind
    // the scheme and are held back like the rest.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "JavaScript:alert(1)",
                            "data:text/html,<script>1</script>", "FILE:///tmp/x", "view-source:file:///etc/passwd",
                            "blob:https://portal.velmoradalvo.example/1", "filesystem:https://h.example/temporary/a",
                            "JSCALL://exitVelmora", "intent://x#Intent;end"}) {
        SCOPED_TRACE(url);
        auto decision = engine->navigate(url);
        pump();
        ASSERT_TRUE(decision.has_value());
        EXPECT_FALSE(*decision);
    }
    EXPECT_TRUE(opened().empty());
    // Other schemes still leave, without their address in the log.
    engine->navigate("tel:0212345678");
    pump();
    // The opener still works after all the refusals, so the empty list above came from the schemes
    // and not from an opener that takes nothing.
    EXPECT_EQ(opened(), std::vector<std::string>{"tel:0212345678"});
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("0212345678"), std::string::npos) << line;
}

// A blank, srcdoc or data: frame the page makes is not loaded, and is no hand-off: it leaves no
// line that reads like a refused one. A refused hand-off still does.
TEST_F(NavigationPolicyTest, FramesThePageMakesAreNotLoggedAsRefusedHandOffs) {
    // The match ignores case and allows a fragment, as "ABOUT:BLANK#top" shows. None of these
    // loads either; what sets them apart is that they leave no line.
    for (const char* url : {"about:blank", "ABOUT:BLANK#top", "about:srcdoc", "data:text/html,<p>9001011234567</p>"}) {
        SCOPED_TRACE(url);
        auto decision = engine->navigate(url);
        pump();
        ASSERT_TRUE(decision.has_value());
        EXPECT_FALSE(*decision);
    }
    // Looks for the function's name alone, so that a line of another wording from the same place
    // fails the test too.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        EXPECT_EQ(line.find("parseToNativeFunctions"), std::string::npos) << line;
    // A longer name that starts like one of theirs is no frame of the page's.
    for (const char* url :
         {"file:///etc/passwd", "about:config", "about:srcdocx", "blob:https://portal.velmoradalvo.example/1"})
        engine->navigate(url);
    pump();
    // The line ends in the scheme, so about:config and about:srcdocx both produce the same "about"
    // text.
    for (const char* scheme : {"file", "about", "blob"})
        EXPECT_TRUE(logged(std::string("parseToNativeFunctions(_:) | not handed to the system ") + scheme)) << scheme;
    // Both about: addresses, summed into one line when the second came within the second.
    size_t about = 0;
    // Whether the two come as two lines or as one with "(2 times)" depends on the clock, so both
    // forms are added up.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        if (line == "parseToNativeFunctions(_:) | not handed to the system about") ++about;
        else if (line == "parseToNativeFunctions(_:) | not handed to the system about (2 times)") about += 2;
    // Exactly two: the blank and srcdoc frames from the first loop must not be among them.
    EXPECT_EQ(about, 2u);
    EXPECT_TRUE(opened().empty());
}

TEST_F(NavigationPolicyTest, PagesAskForTheMobileContentModeFromSystem13) {
    for (const auto& [version, mode] :
         {std::pair{std::string("13.0"), platform::WebpagePreferences::ContentMode::Mobile},
          std::pair{std::string("12.4"), platform::WebpagePreferences::ContentMode::Recommended}}) {
        // Version 12.4 is the case below the limit, where the preference keeps its Recommended
        // value.
        platform::Device::current().setSystemVersion(version);
        platform::NavigationAction action;
        action.request.url = "https://h.example/";
        platform::WebpagePreferences preferences;
        std::optional<platform::NavigationActionPolicy> decided;
        // The delegate method is called directly, so that the preferences object it fills in can
        // be read afterwards.
        controller->decidePolicyForNavigationAction(*webView, action, preferences,
                                                    [&](platform::NavigationActionPolicy p) { decided = p; });
        EXPECT_EQ(decided, platform::NavigationActionPolicy::Allow);
        EXPECT_EQ(preferences.preferredContentMode, mode) << version;
    }
}

// The load must be committed before it fails, as a failure before that is a provisional one and
// takes another path. Code -999 means cancelled: the error is kept in velmoraWebviewError but no
// screen is presented.
TEST_F(NavigationPolicyTest, FailureAfterCommitShowsTheErrorScreenUnlessCancelled) {
    registerErrorScreen();
    engine->navigate("https://h.example/a");
    ASSERT_TRUE(engine->commit());
    ASSERT_TRUE(engine->fail(-999));
    pump();
    ASSERT_TRUE(controller->velmoraWebviewError.has_value());
    EXPECT_EQ(controller->velmoraWebviewError->code, -999);
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    engine->navigate("https://h.example/b");
    ASSERT_TRUE(engine->commit());
    // A timeout is a real failure. It replaces the kept error, and the error screen comes up
    // through the segue registered above.
    ASSERT_TRUE(engine->fail(-1001, "The request timed out."));
    pump();
    EXPECT_EQ(controller->velmoraWebviewError->code, -1001);
    auto shown = controller->presentedViewController();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->className(), "VelmoraErrorVC");
    EXPECT_TRUE(logged("webView(_:didFail:withError:) | The request timed out. -1001"));
}

TEST_F(NavigationPolicyTest, ProvisionalFailureIsOnlyLogged) {
    registerErrorScreen();
    // Three codes have a text of their own; -1009 is one of the others, which share the text
    // "UNKNOWN ERROR".
    const std::pair<int, std::string> cases[] = {{-1100, "URL NOT FOUND ON SERVER"},
                                                 {-1003, "SERVER CANNOT BE FOUND"},
                                                 {-1001, "TIMED OUT ERROR"},
                                                 {-1009, "UNKNOWN ERROR"}};
    for (const auto& [code, text] : cases) {
        engine->navigate("https://h.example/p");
        // There is no commit() before this, which is what makes the failure provisional.
        ASSERT_TRUE(engine->fail(code));
        pump();
        EXPECT_TRUE(
            logged("webView(_:didFailProvisionalNavigation:withError:) | "
                   "WKWebView didFailProvisionalNavigation " +
                   text))
            << code;
    }
    // Nothing but the log changes: no error is kept, no screen is presented although its segue is
    // registered, and the login page is still the one shown.
    EXPECT_FALSE(controller->velmoraWebviewError.has_value());
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_EQ(webView->url(), kPolicyLoginUrl);
}

// The spinner starts at the commit and stops at the finish, both within the engine's call, so no
// pump() is needed between the steps.
TEST_F(NavigationPolicyTest, SpinnerFollowsCommitAndFinishButNotARefresh) {
    auto spinner = controller->loadingIndicator;
    engine->navigate("https://h.example/p");
    ASSERT_TRUE(engine->commit());
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    ASSERT_TRUE(engine->finish());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());

    // With the flag up, the load counts as a pull-to-refresh, so the spinner stays hidden. The
    // finish lowers the flag again; otherwise the next ordinary load would show no spinner.
    controller->refreshFlag = true;
    engine->navigate("https://h.example/q");
    ASSERT_TRUE(engine->commit());
    EXPECT_FALSE(spinner->isAnimating());
    EXPECT_TRUE(spinner->isHidden());
    ASSERT_TRUE(engine->finish());
    EXPECT_FALSE(controller->refreshFlag);
}

// Where the engine loads a call to learn who sent it, the page's own call stops the page's load:
// that is the page's finish (no newer page comes to end the spinner). A cancellation the
// engine does not put down to a call, or a real failure, stays what it was.
TEST_F(NavigationPolicyTest, ALoadThePagesOwnCallStoppedIsTheFinishedPage) {
    registerErrorScreen();
    // The finish of this address raises isEnableFAB, so the flag tells below whether the
    // controller took the load as finished.
    const std::string mainPage = kPolicyLoginUrl + "/index?hospitalCd=31100217";
    struct Case {
        const char* what;
        std::function<bool(platform::HeadlessWebEngine&)> end;
        bool pulled;  // a pull-to-refresh started the load
        bool finished;
        bool errorScreen;
    };
    auto byCall = [](platform::HeadlessWebEngine& e) { return e.stopForCall(); };
    auto cancelled = [](platform::HeadlessWebEngine& e) { return e.fail(-999); };
    auto failed = [](platform::HeadlessWebEngine& e) { return e.fail(-1005); };
    // stopForCall() ends the load as a finished page in both rows. A plain -999 does not count as
    // a finish and shows no error screen, while -1005 does show one.
    const Case cases[] = {
        {"stopped by the call", byCall, false, true, false},
        {"stopped by the call, pulled", byCall, true, true, false},
        {"cancelled", cancelled, false, false, false},
        {"cancelled, pulled", cancelled, true, false, false},
        {"failed", failed, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row leaves its own flag, error and spinner behind, so all of them are set back
        // before the next load.
        controller->isEnableFAB.setValue(false);
        controller->velmoraWebviewError.reset();
        controller->loadingIndicator->stopAnimating();
        controller->refreshFlag = c.pulled;
        engine->navigate(mainPage);
        ASSERT_TRUE(engine->commit());
        EXPECT_EQ(controller->loadingIndicator->isAnimating(), !c.pulled);
        webView->clearJournal();
        ASSERT_TRUE(c.end(*engine));
        pump();
        // For "cancelled" the spinner is still turning, as neither a pull nor a finish applies;
        // for the rows stopped by a call it has ended. The refresh flag below follows the same
        // rule for pulled loads.
        EXPECT_EQ(controller->loadingIndicator->isAnimating(), !c.pulled && !c.finished);
        EXPECT_EQ(controller->refreshFlag, c.pulled && !c.finished);
        EXPECT_EQ(controller->isEnableFAB.value(), c.finished);
        const std::vector<std::string> gestures(QZWebKitFunction::kDisableWebGestureScripts.begin(),
                                                QZWebKitFunction::kDisableWebGestureScripts.end());
        // The gesture scripts are sent to a finished page, so their presence is a second sign that
        // the finish was carried out, and an unfinished load must get none.
        EXPECT_EQ(webView->evaluatedScripts(), c.finished ? gestures : std::vector<std::string>());
        // A cancellation is kept as an error like a failure; the next check tells them apart by
        // the screen.
        EXPECT_EQ(controller->velmoraWebviewError.has_value(), !c.finished);
        EXPECT_EQ(controller->presentedViewController() != nullptr, c.errorScreen);
        // A screen left up would still be presented in a following row, so it is closed here.
        if (auto shown = controller->presentedViewController()) {
            shown->dismiss(false);
            pump();
        }
    }
}

TEST_F(NavigationPolicyTest, FinishedPageSetsTheChatbotFlagAndDisablesGestures) {
    const std::string mainPage = kPolicyLoginUrl + "/index?hospitalCd=31100217";
    struct Case {
        std::string mainRequest;
        std::string finished;
        bool before;
        bool after;
    };
    // With an https main request the finished page decides: the portal's index raises the flag and
    // another page lowers it. With an http main request the flag keeps its former value, which is
    // why those rows start once from false and once from true.
    const Case cases[] = {
        {"https://h.example/start", mainPage, false, true},
        {"https://h.example/start", "https://h.example/other", true, false},
        {"http://h.example/start", mainPage, false, false},  // an "http" main request leaves the flag alone
        {"http://h.example/start", "https://h.example/other", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainRequest + " -> " + c.finished);
        controller->isEnableFAB.setValue(c.before);
        // Set directly on the kept request without loading it, as the rule reads its scheme from
        // there.
        controller->mainUrlRequest->url = c.mainRequest;
        webView->clearJournal();
        engine->navigate(c.finished);
        ASSERT_TRUE(engine->commit());
        ASSERT_TRUE(engine->finish());
        EXPECT_EQ(controller->isEnableFAB.value(), c.after);
        auto sent = webView->evaluatedScripts();
        // Sent after each finish, whatever became of the flag.
        EXPECT_EQ(sent, (std::vector<std::string>{QZWebKitFunction::kDisableWebGestureScripts.begin(),
                                                  QZWebKitFunction::kDisableWebGestureScripts.end()}));
    }
}

// The reset has two parts: the web view gets another process pool, and the default data store is
// asked once to remove its caches.
TEST_F(NavigationPolicyTest, ResetWebDataGivesANewPoolAndClearsCaches) {
    auto pool = webView->configuration().processPool;
    auto before = platform::WebsiteDataStore::defaultDataStore()->removals().size();
    controller->resetWebData(*webView);
    EXPECT_NE(webView->configuration().processPool, pool);
    auto removals = platform::WebsiteDataStore::defaultDataStore()->removals();
    ASSERT_EQ(removals.size(), before + 1);
    // Just the disk and memory caches are named, so cookies and the pages' stored data are not
    // part of the removal.
    EXPECT_EQ(removals.back().types, (std::set<platform::WebsiteDataType>{platform::WebsiteDataType::DiskCache,
                                                                          platform::WebsiteDataType::MemoryCache}));
    // Counting from time zero takes in cached entries of any age.
    EXPECT_EQ(removals.back().modifiedSinceWallSeconds, 0);
}

TEST_F(NavigationPolicyTest, AlertPanelHasTheDisplayNameAndOneOkAction) {
    // The page waits for its alert to be answered, and the returned panel records that answer. It
    // must stay incomplete until the user taps, both before and after the alert is shown.
    auto panel = engine->alert("저장되었습니다");
    EXPECT_FALSE(panel->completed());
    pump();
    auto alert = platform::AlertController::presented();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alertTitle(), "벨모라달보");
    EXPECT_EQ(alert->message(), "저장되었습니다");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "확인");
    EXPECT_EQ(alert->actions()[0]->style(), platform::AlertAction::Style::Cancel);
    EXPECT_FALSE(panel->completed());
    EXPECT_TRUE(alert->tapAction("확인"));
    pump();
    // Counted and not just tested for true, since WebKit requires a panel's completion handler to
    // be called exactly once.
    EXPECT_EQ(panel->completions, 1);
    EXPECT_EQ(controller->presentedViewController(), nullptr);

    // Without a display name the panel carries the fixed hospital name.
    platform::Bundle::main().setInfoValue("CFBundleDisplayName", nullptr);
    engine->alert("x");
    pump();
    ASSERT_NE(platform::AlertController::presented(), nullptr);
    EXPECT_EQ(platform::AlertController::presented()->alertTitle(), "벨모라달보병원");
}

TEST_F(NavigationPolicyTest, ConfirmPanelAnswersCancelFalseAndOkTrue) {
    // One pass for each button, on a new panel each time: the first title answers false, the
    // second true.
    for (const auto& [choice, answer] : {std::pair{std::string("취소"), false}, std::pair{std::string("확인"), true}}) {
        auto panel = engine->confirm("삭제할까요?");
        pump();
        auto alert = platform::AlertController::presented();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->alertTitle(), "벨모라달보");
        // The order is part of the check, as the styles below are read by position.
        EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"취소", "확인"}));
        EXPECT_EQ(alert->actions()[0]->style(), platform::AlertAction::Style::Cancel);
        EXPECT_EQ(alert->actions()[1]->style(), platform::AlertAction::Style::Default);
        EXPECT_TRUE(alert->tapAction(choice));
        pump();
        EXPECT_EQ(panel->completions, 1);
        EXPECT_EQ(panel->confirmed, answer) << choice;
    }
}

// A panel left without an answer would keep the page waiting, and a second answer breaks WebKit's
// rule, so both ways of losing a panel must end in one completion.
TEST_F(NavigationPolicyTest, PanelsThatCannotBeShownAreStillAnsweredOnce) {
    // Another screen over the main one: the panels cannot be presented.
    auto cover = std::make_shared<platform::ViewController>("Cover");
    // The controller now presents another screen and cannot present a panel as well.
    controller->present(cover, false);
    pump();
    auto alert = engine->alert("a");
    auto confirm = engine->confirm("c");
    pump();
    EXPECT_EQ(alert->completions, 1);
    EXPECT_EQ(confirm->completions, 1);
    // A confirm that nobody could see is answered as if cancelled, so the page does not go on with
    // what it asked about.
    EXPECT_EQ(confirm->confirmed, false);
    EXPECT_EQ(controller->presentedViewController(), cover);

    // A panel shown and then taken away unanswered (a push dismissing the top screen).
    controller->dismiss(false);
    pump();
    auto shown = engine->confirm("d");
    pump();
    ASSERT_NE(platform::AlertController::presented(), nullptr);
    // Takes the panel away without a tap on either button. The answer then has to come from the
    // dismissal itself, again once and false.
    controller->dismiss(false);
    pump();
    EXPECT_EQ(shown->completions, 1);
    EXPECT_EQ(shown->confirmed, false);
}

}  // namespace
}  // namespace app::testing
