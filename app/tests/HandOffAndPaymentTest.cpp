/*
 * Drives the app's view controller through the calls a web page makes to hand data to other apps,
 * and checks the links opened, the scripts sent back and the alerts shown. The fixtures build on
 * one another: the first launches the app and reads its traces, the next adds a local HTTP server
 * with documents, and a further one adds oversized and stalled downloads together with a log sink.
 * A test usually declares which URL schemes can be opened before it makes a request, because that
 * list decides between a partner link, a store page and an alert. The list of opened links grows
 * through a test until the application object is reset, so expected counts are totals. Fax
 * requests finish on other threads, so their tests run the main queue until a visible sign appears
 * before they check anything.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>
#include <qrencode.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/Operations/FaxDocuments.h"
#include "app/Operations/PartnerSettings.h"
#include "app/tests/AppTestFixture.h"
#include "platform/coreimage/QrDetector.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/DateFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/Url.h"
#include "platform/maker/MakerUtil.h"
#include "platform/maker/NiceAppUtil.h"
#include "platform/maker/OperationHolds.h"
#include "platform/maker/UserDefaultKey.h"
#include "platform/maker/VelmoraCustomAlerview.h"
#include "platform/ui/Alert.h"
#include "platform/testing/TestServer.h"
#include "platform/testing/TlsTestCa.h"

namespace app::testing {
namespace {

// A PNG of a QR code holding the bytes: 4 pixels a module, a quiet zone of 4 modules.
platform::Bytes qrPng(const std::string& bytes) {
    // The length is passed explicitly, so the data need not be text: code page 949 bytes go in
    // unchanged. Version 0 lets libqrencode pick the smallest symbol that fits at error correction
    // level M.
    QRcode* code = QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                                     0, QR_ECLEVEL_M);
    EXPECT_NE(code, nullptr);
    const int scale = 4, margin = 4;
    // The margin is counted on both sides and in modules, so it is scaled too. The smallest QR
    // code, 21 modules wide, gives (21 + 8) * 4 = 116 pixels.
    const int side = (code->width + 2 * margin) * scale;
    // Everything starts white, so the quiet zone and the light modules need no drawing and the
    // loops paint only the dark ones.
    std::vector<unsigned char> pixels(static_cast<size_t>(side) * side, 255);
    // Only the lowest bit of a module's byte tells dark from light; the other bits carry the
    // encoder's own marks and must be masked off. With a side of 116, module (0, 0) begins at row
    // 16, column 16, which is index 16 * 116 + 16 = 1872.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        pixels[static_cast<size_t>((y + margin) * scale + dy) * side + (x + margin) * scale + dx] = 0;
    // The last read of the symbol is above; from here on only the side and the pixels are used.
    QRcode_free(code);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only works out the size needed. The second call writes into a
    // buffer of that size and sets the size to the bytes really written, which is why the result
    // is resized afterwards.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    platform::Bytes png(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr));
    png.resize(size);
    return png;
}

std::string dataUrl(const platform::Bytes& png) { return "data:image/png;base64," + platform::base64Encode(png); }

// The result is dereferenced unchecked, so pass only text that code page 949 can hold. It comes
// back as a string of raw bytes, ready for the QR encoder, and is no longer UTF-8.
std::string cp949(const std::string& utf8) {
    auto bytes = platform::encodeText(utf8, platform::TextEncoding::Cp949);
    return std::string(bytes->begin(), bytes->end());
}

// Base of the tests here that need a launched app. Its helpers differ in one way that matters:
// reading the scripts empties their journal, while reading the opened links leaves them in place.
class HandOffTest : public AppTest {
protected:
    // Launching may run scripts of its own, so the journal is cleared before the controller is
    // returned; what a test reads later comes from its own calls.
    std::shared_ptr<VelmoraViewController> launched() {
        EXPECT_TRUE(launch());
        auto controller = mainController();
        controller->wvMain.lock()->clearJournal();
        return controller;
    }
    // The queue is pumped first so that answers still waiting on it reach the web view. The copy
    // is taken before the journal is cleared, so each call returns just the scripts since the one
    // before.
    std::vector<std::string> scripts(const std::shared_ptr<VelmoraViewController>& controller) {
        pump();
        auto all = controller->wvMain.lock()->evaluatedScripts();
        controller->wvMain.lock()->clearJournal();
        return all;
    }
    // Nothing is cleared here: a second request in the same test adds to the list, so compare
    // totals or reset the application first.
    std::vector<std::string> opened() {
        std::vector<std::string> urls;
        for (const auto& o : platform::Application::shared().openedUrls()) urls.push_back(o.url);
        return urls;
    }
    // The JSON a partner link carries after its prefix.
    static platform::Json payload(const std::string& link, const std::string& prefix) {
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(link.rfind(prefix, 0), 0u) << link;
        auto text = platform::percentDecode(link.substr(prefix.size()));
        EXPECT_TRUE(text);
        // Text that cannot be decoded is replaced by the JSON word null, and a failed parse also
        // ends as null. The caller then gets a value that differs from the expected object, along
        // with the failures recorded here.
        auto json = platform::json::parse(text.value_or("null"));
        EXPECT_TRUE(json);
        return json.value_or(nullptr);
    }
};

TEST_F(HandOffTest, AppCheckAnswersWithBooleansAndWarnsWhenAnotherEditionIsInstalled) {
    auto controller = launched();
    auto& application = platform::Application::shared();
    application.setOpenableSchemes({"abc"});
    // The scheme is accepted bare or with "://" after it; both forms must give the same answer.
    // The third one is not in the openable list and must answer false, not stay silent.
    controller->requestAppCheckWithCallBackFn("cb", "abc");
    controller->requestAppCheckWithCallBackFn("cb", "abc://");
    controller->requestAppCheckWithCallBackFn("cb", "zzz");
    EXPECT_EQ(scripts(controller), (std::vector<std::string>{"cb('{\"success\":true}')", "cb('{\"success\":true}')",
                                                              "cb('{\"success\":false}')"}));

    // The app now declares "velmora" as its own scheme while "velmoradev" can be opened as well,
    // which is how a second edition on the device shows itself.
    platform::Bundle::main().setInfoValue("CFBundleURLTypes",
                                          *platform::json::parse(R"([{"CFBundleURLSchemes":["velmora"]}])"));
    // Must follow the change of the bundle value, so that what the configuration derives from it
    // is worked out afresh.
    resetBuildConfigurationForTesting();
    application.setOpenableSchemes({"abc", "velmoradev"});
    controller->requestAppCheckWithCallBackFn("cb", "abc");
    // The target can be opened, yet the answer is an empty object with no "success" key: the alert
    // takes the place of the usual answer.
    EXPECT_EQ(scripts(controller), std::vector<std::string>{"cb('{}')"});
    auto alert = std::dynamic_pointer_cast<platform::AlertController>(controller->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->alertTitle().has_value());
    EXPECT_EQ(alert->message(), "다른 버전의 앱을 삭제 해주세요. \n 외부 앱 연동 테스트 오류가 발생할 수 있습니다.");
    EXPECT_EQ(alert->actionTitles(), std::vector<std::string>{"확인"});
    // The alert has to be gone before the last call, because the test ends by expecting that
    // nothing is presented.
    alert->tapAction("확인");
    pump();
    // Not installed: no alert even then.
    controller->requestAppCheckWithCallBackFn("cb", "zzz");
    EXPECT_EQ(scripts(controller), std::vector<std::string>{"cb('{\"success\":false}')"});
    EXPECT_EQ(controller->presentedViewController(), nullptr);
}

// Four calls leave three links. The question mark is added even when there are no parameters, the
// target whose scheme cannot be opened leaves nothing, and the https install page opens although
// https is not in the list.
TEST_F(HandOffTest, OpenAppAddsTheParametersAfterAQuestionMark) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({"app"});
    controller->requestOpenAppWithTarget("app://path", platform::Json{{"a", "1"}});
    controller->requestOpenAppWithTarget("app://path", platform::Json::object());
    controller->requestOpenAppWithTarget("nope://path", platform::Json{{"a", "1"}});
    controller->requestAppInstallWithTarget("https://store.example/app/1");
    EXPECT_EQ(opened(), (std::vector<std::string>{"app://path?a=1", "app://path?", "https://store.example/app/1"}));
}

// The install page goes through the same opener rule as every other link the page hands over.
TEST_F(HandOffTest, InstallPageOpensOnlyLinksTheOpenerAllows) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({"file", "javascript", "intent", "app"});
    // Several of these schemes were just declared openable, so their refusal has to come from the
    // opener's own rule and not from a lack of an app to take them. The mixed-case entry checks
    // that letter case makes no difference, and the last entry has no scheme at all.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(document.cookie)", "JavaScript:alert(1)",
                                "intent://scan#Intent;end", "app://path", "data:text/html,x", "store.example/app/1"})
        controller->requestAppInstallWithTarget(refused);
    EXPECT_TRUE(opened().empty());
    // Neither scheme is in the openable list, so accepting them does not depend on it.
    controller->requestAppInstallWithTarget("itms-apps://itunes.apple.com/app/id1");
    controller->requestAppInstallWithTarget("https://store.example/app/1");
    EXPECT_EQ(opened(), (std::vector<std::string>{"itms-apps://itunes.apple.com/app/id1", "https://store.example/app/1"}));
}

TEST_F(HandOffTest, HealthScreeningSendsTheHostEncodedJsonOrTheStorePage) {
    auto controller = launched();
    const platform::Json info{{"name", "홍길동"}, {"items", {1, 2}}, {"q", "a b&c"}};
    // The same request is made twice, first with the partner's scheme missing and then with it
    // present, so the first link is the store page and the second carries the data.
    controller->healthScreeningWithInfoDic(info);
    platform::Application::shared().setOpenableSchemes({partner::kDefaultHealthScreeningScheme});
    controller->healthScreeningWithInfoDic(info);
    auto urls = opened();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], partner::healthScreeningStoreLink());
    // Decoding and parsing the link proves that the values survive the trip; the comparison below
    // is stricter and fixes the exact text, which is the pretty-printed JSON under the host
    // character set.
    EXPECT_EQ(payload(urls[1], partner::healthScreeningPrefix()), info);
    const std::string encoded = urls[1].substr(partner::healthScreeningPrefix().size());
    EXPECT_EQ(encoded, platform::percentEncode(platform::json::pretty(info), platform::CharSet::UrlHostAllowed));
    EXPECT_NE(encoded.find("&c"), std::string::npos);  // "&" stays, as the host set keeps it
    EXPECT_EQ(encoded.find(' '), std::string::npos);
}

TEST_F(HandOffTest, EucKrRepairReadsLatin1AsCodePage949) {
    // Read as Latin-1, the four characters are the bytes C7 D1 B1 DB, and in code page 949 the
    // pairs C7 D1 and B1 DB are the two Korean syllables. Plain ASCII is the same in both
    // encodings, so the next input comes back unchanged.
    EXPECT_EQ(EucKrEncoder::convertEucKrString("\u00C7\u00D1\u00B1\u00DB"), "한글");
    EXPECT_EQ(EucKrEncoder::convertEucKrString("Rx-2021 ok"), "Rx-2021 ok");
    EXPECT_EQ(EucKrEncoder::convertEucKrString(""), "");
    EXPECT_FALSE(EucKrEncoder::convertEucKrString("한"));  // outside ISO 8859-1
}

TEST_F(HandOffTest, PrescriptionReadsEachQrCodeInOrder) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultPrescriptionScheme});
    // The version is a number here and the count a string; the expected JSON has both as strings.
    // The first QR code holds code page 949 bytes and the second plain ASCII, so both kinds pass
    // through one request.
    platform::Json info{{"header", "H"},          {"version", 2},   {"partnerDiv", "P"},
                        {"partnerCode", "C"},     {"isSelf", "Y"},  {"presCount", "2"},
                        {"presData",
                         {{{"qr", dataUrl(qrPng(cp949("처방전 1")))}, {"department", "내과"}},
                          {{"qr", dataUrl(qrPng("RX-2"))}, {"department", "외과"}}}}};
    controller->prescriptionWithInfoDic(info);
    auto urls = opened();
    ASSERT_EQ(urls.size(), 1u);
    auto sent = payload(urls[0], partner::prescriptionPrefix());
    // The keys are renamed on the way out, for example "presData" to "prs_data" and "qr" to
    // "data", and each entry keeps its own department, which shows that the order is kept.
    const platform::Json expected{
        {"header", "H"},     {"version", "2"},    {"partner_div", "P"}, {"partner_code", "C"},
        {"is_self", "Y"},    {"prs_count", "2"},
        {"prs_data", {{{"data", "처방전 1"}, {"department", "내과"}}, {{"data", "RX-2"}, {"department", "외과"}}}}};
    EXPECT_EQ(sent, expected);
    // The whole link is searched, prefix included: spaces, line breaks, quotes and braces of the
    // JSON must all have been percent-encoded.
    EXPECT_EQ(urls[0].find_first_of(" \n\"{}"), std::string::npos);
}

TEST_F(HandOffTest, PrescriptionCountIsBoundedByTheImagesAndMustBeANumber) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultPrescriptionScheme});
    // Two entries are given whatever the count says. The second has no comma and so no base64 part
    // to split off, which makes it the entry without an image.
    auto request = [](const platform::Json& count) {
        return platform::Json{{"presCount", count},
                              {"presData",
                               {{{"qr", dataUrl(qrPng("A"))}, {"department", "1"}},
                                {{"qr", "no comma"}, {"department", "2"}}}}};
    };
    struct Case {
        platform::Json count;
        int entries;  // -1: nothing opened
    };
    // A count of 5 is cut to the two entries there are, and "-1" is treated as 0; both still open
    // a link. "x" is no number, so nothing is opened at all. The count may be a JSON string or a
    // JSON number.
    for (const auto& c : {Case{"0", 0}, Case{5, 2}, Case{"x", -1}, Case{"-1", 0}, Case{"", -1}}) {
        SCOPED_TRACE(platform::json::compact(c.count));
        // The reset empties the list of opened links so that each count is judged alone. It drops
        // the openable schemes too, so the partner's scheme is declared again right after it.
        platform::Application::resetForTesting();
        platform::Application::shared().setOpenableSchemes({partner::kDefaultPrescriptionScheme});
        controller->prescriptionWithInfoDic(request(c.count));
        auto urls = opened();
        if (c.entries < 0) {
            EXPECT_TRUE(urls.empty());
            continue;
        }
        ASSERT_EQ(urls.size(), 1u);
        auto sent = payload(urls[0], partner::prescriptionPrefix());
        ASSERT_EQ(sent["prs_data"].size(), static_cast<size_t>(c.entries));
        if (c.entries == 2) {
            EXPECT_EQ(sent["prs_data"][0]["data"], "A");
            EXPECT_EQ(sent["prs_data"][1]["data"], "");  // no image: an empty text
        }
    }
    // Without the partner app: the store page.
    platform::Application::resetForTesting();
    controller->prescriptionWithInfoDic(request("0"));
    EXPECT_EQ(opened(), std::vector<std::string>{partner::prescriptionStoreLink()});
}

TEST_F(HandOffTest, DetectorRefusesWhatIsNoImageAndReadsOtherBytesAsLatin1) {
    // Not an image, a truncated PNG, a JPEG header with nothing after it.
    const platform::Bytes png = qrPng("x");
    // The first 40 bytes of a PNG hold the 8-byte signature, the 25-byte header chunk and 7 bytes
    // of the next chunk: the size is known but no pixel is. In each case the result must be
    // absent, not an empty list.
    for (const platform::Bytes& bad : {platform::Bytes{'h', 'i'}, platform::Bytes(png.begin(), png.begin() + 40),
                                       platform::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}}) {
        EXPECT_FALSE(platform::QrDetector::detect(bad));
    }
    // C7 opens a two-byte UTF-8 sequence, but D1 cannot continue one, so these bytes are not
    // UTF-8.
    auto found = platform::QrDetector::detect(qrPng("\xC7\xD1"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0], "\u00C7\u00D1");  // not UTF-8: read as Latin-1
}

// --- Mobile fax ---

class FaxTest : public HandOffTest {
protected:
    // The routes are registered before the server starts, so no request can arrive ahead of its
    // handler.
    void SetUp() override {
        HandOffTest::SetUp();
        // The length of 12 is nine ASCII characters plus three bytes that are not valid UTF-8, so
        // a document treated as text on its way would show up as a difference.
        server.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string("%PDF-1.4 \x01\xFE\xFF", 12), "application/pdf");
        });
        server.Get("/other.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("second", "application/pdf");
        });
        // The error page has a body on purpose: a download that ignored the status would store and
        // send it.
        server.Get("/missing.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not found", "text/html");
        });
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
    }
    // The server stops before the app is torn down, the reverse of the order in which they were
    // set up.
    void TearDown() override {
        loop.stop();
        HandOffTest::TearDown();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string stored(const std::string& name) const {
        return platform::ApplicationHome::documentsPath() + "/zuridivavid_description/" + name;
    }
    // The controller with the portal's page shown, whose calls reach the bridge.
    std::shared_ptr<VelmoraViewController> onThePortal() {
        auto controller = launched();
        pageLoaded(controller);
        return controller;
    }
    // The page asks for a fax through the bridge, as the portal does.
    static void pageAsks(const std::shared_ptr<VelmoraViewController>& controller, const platform::Json& params) {
        pageCalls(controller, "fileDownAndSendFaxWithParams", {{"params", platform::json::compact(params)}});
    }
    static size_t onTheirWay() { return platform::OperationHolds::onTheirWay("fileDownAndSendFaxWithParams"); }
    // Waits for the hand-off: a link opened or an alert shown.
    void send(const std::shared_ptr<VelmoraViewController>& controller, const platform::Json& params) {
        // The count is taken before the request, so the wait looks for one more link than there
        // was and works for a second document in the same test. An alert that is already showing
        // would end the wait at once, so dismiss it first. The result of the wait is not checked
        // here; a time-out shows in the caller's expectations. Requests that end with neither a
        // link nor an alert should not come through here, as they would use up the full 60
        // seconds.
        size_t before = opened().size();
        controller->fileDownAndSendFaxWithParams(params);
        platform::MainQueue::shared().runUntil(
            [&] { return opened().size() > before || controller->presentedViewController() != nullptr; }, 60);
        pump();
    }

    httplib::Server server;
    // Declared after the server, so it is destroyed before it.
    platform::LocalServerLoop loop;
    int port = 0;
};

TEST_F(FaxTest, DocumentIsStoredAndSentInline) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    send(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "진료비.pdf"}, {"toNumber", "0212345678"},
                      {"customerCode", "C9"}});
    auto urls = opened();
    ASSERT_EQ(urls.size(), 1u);
    const std::string data = platform::base64Encode(platform::bytesOf(std::string("%PDF-1.4 \x01\xFE\xFF", 12)));
    // Built unencoded and in the order the link must have: number, name, data, customer code. It
    // is then encoded in one go for the comparison.
    const std::string query = "toNumber=0212345678&fileName=진료비.pdf&fileData=" + data + "&customerCode=C9";
    EXPECT_EQ(urls[0], partner::faxPrefix() + platform::percentEncode(query, platform::CharSet::UrlQueryAllowed));
    EXPECT_NE(urls[0].find(data), std::string::npos);  // "+", "/", "=" of base64 stay
    EXPECT_TRUE(platform::fs::fileExists(stored("진료비.pdf")));
    // Both are checked because hiding the spinner and stopping its animation are separate states.
    EXPECT_TRUE(controller->loadingIndicator->isHidden());
    EXPECT_FALSE(controller->loadingIndicator->isAnimating());

    // Only the name: the query starts with it. The same name again replaces the file.
    send(controller, {{"filePath", url("/other.pdf")}, {"fileName", "진료비.pdf"}});
    urls = opened();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[1].rfind(partner::faxPrefix() + "fileName=", 0), 0u);
    EXPECT_NE(urls[1].find("&fileData="), std::string::npos);
    EXPECT_EQ(platform::fs::readTextFile(stored("진료비.pdf")), "second");
}

TEST_F(FaxTest, DocumentsOverHttpsAreFetchedToo) {
    const auto& ca = platform::testing::TlsTestCa::shared();
    httplib::SSLServer tls(ca.certPath.c_str(), ca.keyPath.c_str());
    tls.Get("/doc.pdf", [](const httplib::Request&, httplib::Response& res) { res.set_content("over tls", "application/pdf"); });
    platform::LocalServerLoop tlsLoop;
    const int tlsPort = platform::testing::startTestServer(tls, tlsLoop);
    ASSERT_GT(tlsPort, 0);
    // The setting is static and so shared by every test in the process. It is put back as soon as
    // the document has been sent and ahead of the expectations, with no ASSERT in between that
    // could leave it set.
    platform::HttpSession::setCaBundle(ca.caPath);
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    send(controller, {{"filePath", "https://localhost:" + std::to_string(tlsPort) + "/doc.pdf"}, {"fileName", "tls.pdf"}});
    platform::HttpSession::setCaBundle("");
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_EQ(platform::fs::readTextFile(stored("tls.pdf")), "over tls");
}

TEST_F(FaxTest, UnsafeNamesOtherSchemesAndErrorPagesAreNotSent) {
    auto controller = launched();
    // The fax scheme is present, so an empty list of links at the end cannot be put down to a
    // missing app. "file" is declared openable as well, so that refusing it has to be the code's
    // own decision.
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme, "file"});
    const std::string outside = platform::ApplicationHome::documentsPath() + "/x";
    platform::fs::writeFile(outside, platform::bytesOf("secret"));
    // The first four fail on the name: a step up, a backslash, a lone dot and no name. The fifth
    // has a fine name but a scheme that is not fetched, and the last gets a 404 answer.
    const platform::Json cases[] = {
        {{"filePath", url("/doc.pdf")}, {"fileName", "../x"}},
        {{"filePath", url("/doc.pdf")}, {"fileName", "a\\b"}},
        {{"filePath", url("/doc.pdf")}, {"fileName", "."}},
        {{"filePath", url("/doc.pdf")}, {"fileName", ""}},
        {{"filePath", "file://" + outside}, {"fileName", "x"}},
        {{"filePath", url("/missing.pdf")}, {"fileName", "missing.pdf"}},
    };
    for (const auto& params : cases) {
        SCOPED_TRACE(platform::json::compact(params));
        controller->fileDownAndSendFaxWithParams(params);
    }
    // The download of the error page ends on the session's thread; give it time to finish.
    platform::MainQueue::shared().runUntil([] { return false; }, 1.0);
    EXPECT_TRUE(opened().empty());
    EXPECT_FALSE(platform::fs::fileExists(stored("missing.pdf")));
    EXPECT_FALSE(platform::fs::fileExists(stored("x")));
    // Unchanged content shows that no case wrote over the file outside the folder.
    EXPECT_EQ(platform::fs::readTextFile(outside), "secret");
}

// The folder keeps the latest eight documents: each new one (a name written again counts as new)
// goes in as the oldest goes.
TEST_F(FaxTest, TheFolderKeepsTheLatestEightDocuments) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    // The ninth document pushes out the first, leaving 2 to 9.
    for (int i = 1; i <= 9; ++i) send(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "doc" + std::to_string(i) + ".pdf"}});
    const std::string folder = platform::ApplicationHome::documentsPath() + "/zuridivavid_description";
    EXPECT_EQ(platform::fs::listDirectory(folder),
              (std::vector<std::string>{"doc2.pdf", "doc3.pdf", "doc4.pdf", "doc5.pdf", "doc6.pdf", "doc7.pdf",
                                        "doc8.pdf", "doc9.pdf"}));
    // Writing doc2 again keeps the number at eight, so nothing is dropped, but doc2 is now the
    // newest and doc3 the oldest. The next document, doc10, therefore pushes out doc3. In the
    // listing doc10 stands before doc2 because the order is by name, not by age.
    send(controller, {{"filePath", url("/other.pdf")}, {"fileName", "doc2.pdf"}});
    send(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "doc10.pdf"}});
    EXPECT_EQ(platform::fs::listDirectory(folder),
              (std::vector<std::string>{"doc10.pdf", "doc2.pdf", "doc4.pdf", "doc5.pdf", "doc6.pdf", "doc7.pdf",
                                        "doc8.pdf", "doc9.pdf"}));
    EXPECT_EQ(platform::fs::readTextFile(folder + "/doc2.pdf"), "second");
    // Nine documents and then two more: the folder's limit never keeps a link from being opened.
    EXPECT_EQ(opened().size(), 11u);
}

// The link carries the whole document, made in time of its size: apart from the main thread,
// which only opens it and answers the page's calls meanwhile.
TEST_F(FaxTest, TheLinkIsMadeOffTheMainThread) {
    // Atomic because the observer is expected to run on another thread, and shared so that the
    // counters live as long as any copy of the observer.
    auto made = std::make_shared<std::atomic<int>>(0);
    auto onMain = std::make_shared<std::atomic<int>>(0);
    fax::setLinkObserverForTesting([made, onMain] {
        ++*made;
        if (platform::isMainThread()) ++*onMain;
    });
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    send(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "a.pdf"}});
    // The observer is global, so it is removed before anything is checked and cannot count the
    // links of later tests.
    fax::setLinkObserverForTesting({});
    EXPECT_EQ(opened().size(), 1u);
    // Without this count the next check would also pass if the observer had never been called.
    EXPECT_EQ(made->load(), 1);
    EXPECT_EQ(onMain->load(), 0);
}

TEST_F(FaxTest, MissingFaxAppStopsTheSpinnerAndOffersTheStore) {
    auto controller = launched();
    // Set beforehand so that the later check sees it really being cleared; no scheme is declared,
    // which makes the fax app the missing one.
    controller->refreshFlag = true;
    send(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "a.pdf"}});
    auto alert = std::dynamic_pointer_cast<platform::AlertController>(controller->presentedViewController());
    ASSERT_TRUE(alert);
    // The text stands in the title and the message is absent, not empty.
    EXPECT_EQ(alert->alertTitle(), "모바일팩스 설치가 필요합니다.\nApple Store로 이동합니다.");
    EXPECT_FALSE(alert->message().has_value());
    EXPECT_EQ(alert->actionTitles(), (std::vector<std::string>{"아니오", "예"}));
    EXPECT_TRUE(controller->loadingIndicator->isHidden());
    EXPECT_FALSE(controller->refreshFlag);
    // The store's scheme becomes openable only now, after the alert is up and before the button
    // that leads there is tapped.
    platform::Application::shared().setOpenableSchemes({"itms-apps"});
    alert->tapAction("예");
    pump();
    EXPECT_EQ(opened(), std::vector<std::string>{partner::faxStoreLink()});
}

// The bounds of what fax requests hold: a document's size, the number on their way.
class FaxBoundsTest : public FaxTest {
protected:
    // 4 * 1024 * 1024 = 4194304 bytes, the same number that the refusal line in the log must show.
    static constexpr size_t kLargest = 4 * 1024 * 1024;
    void SetUp() override {
        // Served from the start: the largest document, one a byte over, and one held until let go.
        server.Get("/largest.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kLargest, '%'), "application/pdf");
        });
        server.Get("/over.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kLargest + 1, '%'), "application/pdf");
        });
        // A byte every couple of seconds, of four million declared: never idle long enough for
        // the idle time-out.
        server.Get("/trickle.pdf", [this](const httplib::Request&, httplib::Response& res) {
            {
                // Counted on the server's thread before the first byte is sent, so a test can tell
                // that both downloads have really begun.
                std::lock_guard<std::mutex> lock(mutex);
                ++trickles;
            }
            // The wait returns true once the test lets go, and returning false then ends the
            // transfer. Otherwise two seconds pass and one byte is written, a rate at which
            // 4000000 bytes would take 8000000 seconds. The lock is released before the write so
            // that a slow client cannot keep the mutex from the other handlers and the test.
            res.set_content_provider(4000000, "application/pdf", [this](size_t, size_t, httplib::DataSink& sink) {
                std::unique_lock<std::mutex> lock(mutex);
                if (released.wait_for(lock, std::chrono::seconds(2), [this] { return let; })) return false;
                lock.unlock();
                return sink.write("%", 1);
            });
        });
        server.Get("/held.pdf", [this](const httplib::Request&, httplib::Response& res) {
            // Waiting on the condition gives the mutex up, so a second request can be counted
            // while the first is held. If nobody lets go within 60 seconds, the answer is sent
            // anyway.
            std::unique_lock<std::mutex> lock(mutex);
            ++heldAsked;
            released.wait_for(lock, std::chrono::seconds(60), [this] { return let; });
            res.set_content("held", "application/pdf");
        });
        // This starts the server, so it has to come after the routes above.
        FaxTest::SetUp();
        // Lines may be logged from more than one thread, so they are collected under the mutex.
        // Only those tagged "print" are kept.
        platform::Log::setSink([this](platform::LogLevel, const std::string& tag, const std::string& message) {
            std::lock_guard<std::mutex> lock(mutex);
            if (tag == "print") printedLines.push_back(message);
        });
    }
    void TearDown() override {
        // Handlers still waiting are let go before the server is stopped. The sink captures this
        // fixture, so it is taken out before the fixture goes away.
        letGo();
        platform::Log::setSink({});
        FaxTest::TearDown();
    }
    // The flag is never set back within a test: from now on "/held.pdf" answers at once, and a
    // trickling document ends at its next check.
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        let = true;
        released.notify_all();
    }
    int asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return heldAsked;
    }
    // Compares whole lines, not parts of them, so "Error!!" alone does not match a longer message
    // that begins with it.
    bool printed(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(printedLines.begin(), printedLines.end(), line) != printedLines.end();
    }

    // Guards the flag, both counters and the printed lines, which server handlers, the log sink
    // and the test all touch.
    std::mutex mutex;
    std::condition_variable released;
    bool let = false;
    int heldAsked = 0;
    int trickles = 0;
    std::vector<std::string> printedLines;
};

TEST_F(FaxBoundsTest, ADocumentOverFourMebibytesIsNotStoredNorSent) {
    auto controller = launched();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    // Exactly at the limit, so the bound is inclusive; the next document is a single byte longer.
    send(controller, {{"filePath", url("/largest.pdf")}, {"fileName", "largest.pdf"}});
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(platform::fs::readFile(stored("largest.pdf"))->size(), kLargest);

    // Called directly, since the refusal brings neither a link nor an alert to wait for. The
    // printed line is the sign that the download has ended.
    controller->fileDownAndSendFaxWithParams({{"filePath", url("/over.pdf")}, {"fileName", "over.pdf"}});
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return printed("Error!! a fax document is at most 4194304 bytes"); }, 60));
    pump();
    EXPECT_EQ(opened().size(), 1u);
    EXPECT_FALSE(platform::fs::fileExists(stored("over.pdf")));
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(controller->wvMain.lock()->evaluatedScripts().empty());
}

// Two on their way at once; a third is refused before anything is fetched, failing as a
// download does, and a place is free again once its hand-off ends, however it ends.
TEST_F(FaxBoundsTest, TwoDocumentsAreOnTheirWayAtOnceAndTheRestAreRefused) {
    auto controller = onThePortal();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    // The names are held0 to held2, so the one refused is held2, whose file is looked for below.
    for (int i = 0; i < 3; ++i) pageAsks(controller, {{"filePath", url("/held.pdf")}, {"fileName", "held" + std::to_string(i)}});
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return printed("Error!! 2 fax documents are on their way already"); }, 60));
    // Both downloads must have reached the server before the places are counted; until the test
    // lets go, neither can finish.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return asked() == 2; }, 60));
    EXPECT_EQ(onTheirWay(), 2u);
    letGo();
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return opened().size() == 2; }, 60));
    // The links and the freeing of the places are waited for separately, so the test relies on no
    // order between them.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return onTheirWay() == 0; }, 60));
    pump();
    // Still two after everything has ended: the third request never reached the server, so it was
    // refused before its download began.
    EXPECT_EQ(asked(), 2);
    EXPECT_FALSE(platform::fs::fileExists(stored("held2")));
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(controller->wvMain.lock()->evaluatedScripts().empty());

    // Failed downloads give their places back too.
    for (int i = 0; i < 2; ++i) pageAsks(controller, {{"filePath", url("/missing.pdf")}, {"fileName", "missing.pdf"}});
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return onTheirWay() == 0; }, 60));
    pageAsks(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "after.pdf"}});
    // Two links from the held documents and one from this document; the failed downloads added
    // none.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return opened().size() == 3; }, 60));
}

// The one long row: two documents whose server trickles hold their places only until the
// download's deadline, 60 s, however steadily the bytes come; a later document is then taken.
class FaxDeadlineTest : public FaxBoundsTest {};

TEST_F(FaxDeadlineTest, TricklingDocumentsFreeTheirPlacesByTheDeadline) {
    auto controller = onThePortal();
    platform::Application::shared().setOpenableSchemes({partner::kDefaultFaxScheme});
    for (int i = 0; i < 2; ++i) pageAsks(controller, {{"filePath", url("/trickle.pdf")}, {"fileName", "slow" + std::to_string(i)}});
    // The predicate takes the mutex itself because the server's threads raise this counter.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return trickles == 2;
    }, 60));
    // Refused while both places are taken, which proves that the slow downloads really hold them.
    pageAsks(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "refused.pdf"}});
    ASSERT_TRUE(platform::MainQueue::shared().runUntil(
        [&] { return printed("Error!! 2 fax documents are on their way already"); }, 60));
    // 60 s from their start, which came before now (real seconds); the rest is room for a busy
    // machine. Each ends as a failed download does.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return onTheirWay() == 0; }, 90));
    // The bare line is the one a failed download prints; the refusal above has more text and would
    // not match.
    EXPECT_TRUE(printed("Error!!"));
    pageAsks(controller, {{"filePath", url("/doc.pdf")}, {"fileName", "later.pdf"}});
    // One link in total, so neither the slow documents nor the refused one were sent.
    ASSERT_TRUE(platform::MainQueue::shared().runUntil([&] { return opened().size() == 1; }, 60));
    EXPECT_TRUE(platform::fs::fileExists(stored("later.pdf")));
    EXPECT_FALSE(platform::fs::fileExists(stored("refused.pdf")));
    EXPECT_FALSE(platform::fs::fileExists(stored("slow0")));
}

// The link is made apart from the main thread in pieces: it is the link of the whole query
// encoded at once, whichever values are there, and whatever bytes the document holds.
TEST(FaxLink, IsTheWholeQueryEncoded) {
    // Three rounds of 256 values make 768 bytes. As 256 leaves a remainder of 1 when divided by 3,
    // each round starts one place further within base64's groups of three, so every byte value
    // appears in each of the three positions. The encoded text is 1024 characters with no padding.
    platform::Bytes document;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) document.push_back(static_cast<uint8_t>(b));
    const std::string data = platform::base64Encode(document);
    // Makes sure the data really contains the two signs that an encoder working in pieces could
    // treat differently.
    ASSERT_NE(data.find('+'), std::string::npos);
    ASSERT_NE(data.find('/'), std::string::npos);
    struct Case {
        std::string toNumber, fileName, customerCode, query;
    };
    // The values carry spaces, "&", "/", "#", "%" and Korean letters, so each has to be encoded
    // just as it would be inside the whole query. An absent value leaves out its key as well, with
    // no stray "&" behind. Without a file name the document's data is left out too, although the
    // document is passed each time.
    const Case cases[] = {
        {"02 1234-5678", "진료비 영수증&1.pdf", "C9/가#", "toNumber=02 1234-5678&fileName=진료비 영수증&1.pdf&fileData=" + data +
                                                             "&customerCode=C9/가#"},
        {"", "a.pdf", "", "fileName=a.pdf&fileData=" + data},
        {"0212345678", "", "C9", "toNumber=0212345678&customerCode=C9"},
        {"", "", "C9", "customerCode=C9"},
        {"", "a%b.pdf", "C9", "fileName=a%b.pdf&fileData=" + data + "&customerCode=C9"},
    };
    for (const auto& c : cases) {
        // Shortened because the query holds over a thousand characters of base64.
        SCOPED_TRACE(c.query.substr(0, 60));
        const auto link = fax::makeLink("velmorafax://fromApp?", c.toNumber, c.fileName, c.customerCode, document);
        EXPECT_EQ(link.text, "velmorafax://fromApp?" + platform::percentEncode(c.query, platform::CharSet::UrlQueryAllowed));
        EXPECT_TRUE(link.formsUrl);
    }
}

// --- Card payment ---

class PaymentTest : public HandOffTest {
protected:
    // Without the tax number the request is the incomplete one that the invalid payment test
    // needs.
    static platform::Json request(bool withTax = true) {
        platform::Json value{{"color", "2762bb"}, {"code", "C01"}, {"deviceId", "DEV-1"}, {"payPrice", "15000"}};
        if (withTax) value["taxId"] = "1234567890";
        return value;
    }
    // Splits the link by hand and decodes nothing, so a test sees the values exactly as they stand
    // in the link. Only the first "=" separates name from value: "partner_id=ab==" gives "ab==",
    // with the base64 padding kept. The last item has no "&" after it, so its end is set to the
    // link's length, which moves the start past the end and stops the loop.
    static std::map<std::string, std::string> query(const std::string& link) {
        std::map<std::string, std::string> items;
        auto start = link.find('?') + 1;
        while (start <= link.size()) {
            auto end = link.find('&', start);
            if (end == std::string::npos) end = link.size();
            auto pair = link.substr(start, end - start);
            auto eq = pair.find('=');
            items[pair.substr(0, eq)] = pair.substr(eq + 1);
            start = end + 1;
        }
        return items;
    }
};

TEST_F(PaymentTest, CertificationLinkCarriesTheAmountAndEncryptedIdentifiers) {
    auto controller = launched();
    // The clock stays fixed so that the time stamp inside the encrypted values can be worked out
    // again below. This moment is 09:30:15 in UTC, where the stamp would be "093015".
    clock->setWallMs(1614850215000);  // a moment of 2021-03-04
    controller->requestPaymentCertWithCallBackFn("otcCb", "card", "certification", request());
    controller->managementPaymentCardWithPaymentType("card", "register", request());
    auto urls = opened();
    ASSERT_EQ(urls.size(), 2u);
    const std::string scheme = partner::kDefaultCardAppScheme;
    // The check value hashes the code followed directly by the device id, "C01" and "DEV-1". No
    // time goes into it, so it must be the same in every link for this request.
    const std::string h = platform::sha256Convert("C01DEV-1");
    EXPECT_EQ(urls[0].rfind(scheme + "://payment?appver=0&apiver=2&partner_cd=C01&partner_id=", 0), 0u);
    EXPECT_EQ(urls[1].rfind(scheme + "://main?appver=0&apiver=2&", 0), 0u);
    EXPECT_NE(urls[0].find("&payOrder=A&partner_rgb=2762bb&payPrice=15000&callback=zurerirozudi://&h=" + h), std::string::npos);
    // The management link carries a price of 0 although the request says 15000; only the
    // certification link takes the amount over.
    EXPECT_NE(urls[1].find("&payPrice=0&callback=zurerirozudi://&h=" + h), std::string::npos);

    auto items = query(urls[0]);
    const std::string stamp = platform::DateFormatter("HHmmss").format(clock->wallSeconds());
    // Decrypting shows what was put in: the identifier followed by the time of day as six digits.
    // The same holds for the tax number under "merchant_cd".
    EXPECT_EQ(platform::NiceAppUtil::niceAES256DecryptFromBase64(items["partner_id"], "qorvelmintashbuf"), "DEV-1" + stamp);
    EXPECT_EQ(platform::NiceAppUtil::niceAES256DecryptFromBase64(items["merchant_cd"], "qorvelmintashbuf"),
              "1234567890" + stamp);
    EXPECT_EQ(platform::UserDefaults::standard().string(platform::USER_DEFAULT_KEY::OTC_CALLBACK), "otcCb");
    // The management call with "register" has already run by now, so this also shows that it
    // leaves the stored action alone.
    EXPECT_EQ(platform::UserDefaults::standard().string(platform::USER_DEFAULT_KEY::PAYMENT_ACTION), "certification");

    // A second later the encrypted values change, the check value does not.
    clock->advance(1);
    controller->managementPaymentCardWithPaymentType("card", "certification", request());
    auto later = query(opened().back());
    EXPECT_NE(later["partner_id"], items["partner_id"]);
    EXPECT_NE(later["merchant_cd"], items["merchant_cd"]);
    EXPECT_EQ(later["h"], items["h"]);
}

TEST_F(PaymentTest, MissingValuesShowTheInvalidPaymentAlert) {
    auto controller = launched();
    controller->requestPaymentCertWithCallBackFn("cb", "card", "certification", request(false));
    pump();
    EXPECT_TRUE(opened().empty());
    // The callback's name is stored even though the request is turned down, so storing it does not
    // wait for the values to be complete.
    EXPECT_EQ(platform::UserDefaults::standard().string(platform::USER_DEFAULT_KEY::OTC_CALLBACK), "cb");
    auto alerts = platform::VelmoraCustomAlerview::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->message(), "유효하지 않은 결제 메시지 입니다.");
    alerts[0]->pressButton(1);
    controller->invalidPaymentActionWithPaymentType(std::nullopt, std::nullopt);
    pump();
    EXPECT_EQ(platform::VelmoraCustomAlerview::shownAlerts().size(), 1u);
}

TEST_F(PaymentTest, CipherKeepsBase64SignsInTheLink) {
    // Values whose cipher text carries "+", "/" and "=": they go into the link as they are.
    auto controller = launched();
    std::string found;
    // Whether a cipher text contains "+" or "/" depends on its input, so device ids D0, D1 and so
    // on are tried until one has such a sign and also ends in "=". The bound of 200 keeps the loop
    // finite.
    for (int i = 0; i < 200 && found.empty(); ++i) {
        auto value = request();
        value["deviceId"] = "D" + std::to_string(i);
        // Empties the list, so the front entry below is the link of this round. No scheme is
        // declared afterwards, and the payment link is opened all the same.
        platform::Application::resetForTesting();
        controller->managementPaymentCardWithPaymentType("card", "main", value);
        auto link = opened().front();
        auto id = query(link)["partner_id"];
        if (id.find_first_of("+/") != std::string::npos && id.back() == '=') found = link;
    }
    // Fails here if no id in the range gave a fitting cipher text, because the check that follows
    // would prove nothing on an empty link.
    ASSERT_FALSE(found.empty());
    // Not one percent sign in the whole link: the base64 text was put in without any encoding.
    EXPECT_EQ(found.find('%'), std::string::npos);
    EXPECT_EQ(platform::NiceAppUtil::niceAES256EncryptToBase64WithValue("x", ""), std::nullopt);
}

}  // namespace
}  // namespace app::testing
