/*
 * Runs the phone identity check from the form to the delivered result against an HTTP server
 * inside the test program. The form fetches the portal's public key, seals its fields and sends
 * transaction 3100; the code screen then confirms with 3110 or asks for a new code, and the result
 * goes to the page through a notification. The fake portal opens the sealed fields with the
 * private key, so tests compare plain values. Validators, message shapes and the age rule are also
 * tested directly. Requests finish on other threads, so settle() must come between a send and its
 * checks.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/SMSVerification/PhoneAuthVC.h"
#include "app/SMSVerification/phonePassCodeVC.h"
#include "app/scenario/ScenarioPlayer.h"
#include "app/tests/AppTestFixture.h"
#include "platform/foundation/Settings.h"
#include "platform/ui/EntryPresenter.h"
#include "platform/testing/TestServer.h"

namespace app::testing {
namespace {

using platform::Json;

// One key pair for the whole program: making one is slow under the sanitizers.
const platform::crypto::RsaKey& portalKey() {
    // A function-local static is initialised once even if two threads arrive together, which
    // matters because both the tests and the server's handlers ask for the key.
    static const auto key = *platform::crypto::RsaKey::generate(1024);
    return key;
}

// The portal's side of the sealing: PKCS#1 v1.5 type 2 undone with the private key.
std::optional<std::string> unseal(const std::string& base64) {
    // The opened block reads 00 02, nonzero padding, 00, message. Eleven bytes is the least such a
    // block can hold: three fixed ones and eight of padding. As padding never contains a zero, the
    // first zero after the header marks the start of the message. Anything that does not fit gives
    // nullopt.
    auto cipher = platform::base64Decode(base64);
    if (!cipher) return std::nullopt;
    auto block = portalKey().privateRaw(*cipher);
    if (!block || block->size() < 11 || (*block)[0] != 0 || (*block)[1] != 2) return std::nullopt;
    auto zero = std::find(block->begin() + 2, block->end(), 0);
    if (zero == block->end()) return std::nullopt;
    return std::string(zero + 1, block->end());
}

// The hospital portal: hands out the key and answers "3100" and "3110" with the codes the
// test chose, keeping every request's unsealed fields.
class FakePortal {
public:
    // Handlers are registered before the server starts. The two interface paths share one handler
    // and differ in the label they record, which is how tests tell the first send from a resend
    // although both use the same local host and port.
    FakePortal() {
        server.Post("/mobile/login/admin/api/rsa/getPublicKey", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            ++keyRequests;
            res.set_content(keyAnswer.dump(), "application/json");
        });
        server.Post("/mobile/login/auth/zuridivavid/channel/interface/main",
                    [this](const httplib::Request& req, httplib::Response& res) { answer("portal", req, res); });
        server.Post("/mobile-ui/auth/zuridivavid/channel/interface/main",
                    [this](const httplib::Request& req, httplib::Response& res) { answer("development", req, res); });
        port = platform::testing::startTestServer(server, loop);
        EXPECT_GT(port, 0);
        keyAnswer = {{"publicKey", portalKey().publicPem()}};
    }
    ~FakePortal() {
        // The handlers use this object's mutex, answers and request list, which are declared after
        // the loop and so would be destroyed before it. Stopping here, ahead of any member's
        // destruction, keeps a late request from touching them.
        loop.stop();
    }

    // One received request: its label followed by the transaction code, as in "portal 3100", the
    // body as sent, and the fields after unsealing.
    struct Seen {
        std::string where;
        Json body;
        std::map<std::string, std::string> unsealed;
    };

    void answer(const std::string& where, const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        Seen seen{where, Json::parse(req.body, nullptr, false), {}};
        // An empty field stays empty and one that cannot be opened becomes "?", so a test can tell
        // a field sent empty from one sealed wrongly.
        if (seen.body.contains("data"))
            for (auto& [key, value] : seen.body["data"].items())
                seen.unsealed[key] = value.get<std::string>().empty() ? "" : unseal(value.get<std::string>()).value_or("?");
        const std::string transaction = seen.body.value("transactionCode", "");
        seen.where += " " + transaction;
        requests.push_back(seen);
        Json reply = {{"channelCode", "NICE"}, {"transactionCode", transaction}};
        // Only 3110 takes the confirmation code; any other transaction is answered with the code
        // for sending the message.
        const std::string code = transaction == "3110" ? confirmCode : smsCode;
        reply["responseCode"] = code;
        // The counter moves only on success, and for both transactions. A first 3100 yields REQ1
        // and RES1; refused confirmations leave the counter alone, so a resend after them yields
        // REQ2 and RES2.
        if (code == "0000") {
            ++issued;
            if (transaction == "3110")
                reply["data"] = {{"ci", "CI-SECRET-VALUE"}, {"di", "DI-SECRET-VALUE"}};
            else
                reply["data"] = {{"smsRequestSeq", "REQ" + std::to_string(issued)},
                                 {"smsResponseSeq", "RES" + std::to_string(issued)}};
        }
        res.set_content(reply.dump(), "application/json");
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Returns a copy taken under the lock, so a caller can walk the list while the server goes on
    // adding to it.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }

    httplib::Server server;
    platform::LocalServerLoop loop;
    int port = 0;
    std::mutex mutex;
    Json keyAnswer;
    // Key requests are only counted here and do not enter the request list, so a size of one there
    // means one sealed message.
    int keyRequests = 0;
    int issued = 0;
    std::string smsCode = "0000";
    std::string confirmCode = "0000";
    std::vector<Seen> requests;
};

class SmsVerificationTest : public AppTest {
protected:
    // The base set-up comes first, then the hosts are pointed at the fake portal, which must
    // happen before a test launches the app. The entry presenter is shared by the whole program,
    // so a sheet left by another test is cleared here and again on the way out.
    void SetUp() override {
        AppTest::SetUp();
        platform::EntryPresenter::resetForTesting();
        auto& settings = platform::EditionSettings::shared();
        settings.set(AppConfig::kPortalHostKey, portal.base());
        settings.set(AppConfig::kArrivalHostKey, portal.base());
        AppConfig::resetForTesting();
    }
    void TearDown() override {
        platform::EntryPresenter::resetForTesting();
        AppTest::TearDown();
    }

    void settle() {
        // With nothing in flight the wait ends at once, so the same call serves the tests that
        // expect no request. The pump afterwards runs what the last answer queued on the main
        // loop.
        main().runUntil([] { return QZHttpRequest::inFlight() == 0; }, 60);
        pump();
    }

    // The form as the page opens it.
    std::shared_ptr<PhoneAuthVC> openForm() {
        if (!launch()) return nullptr;
        mainController()->showPopupUrlWithStrUrl("https://portal.example/identity", "GET", "", "#2762bb");
        pump();
        return std::dynamic_pointer_cast<PhoneAuthVC>(top());
    }

    std::shared_ptr<platform::ViewController> top() {
        return platform::topMostViewController(delegate->window->rootViewController());
    }

    // The carrier is tapped through the picker's own table, whether or not the sheet is showing.
    // The row text has to match one of the picker's rows exactly; otherwise the search ends one
    // past the last row.
    void fill(PhoneAuthVC& form, const std::string& back, const std::string& carrierRow = "KT(알뜰폰)") {
        form.nameTF->typeText("홍길동");
        form.dateOfBirthTF->typeText("900101");
        form.genderTF->typeText(back);
        auto rows = form.telecomViewController->rowTexts();
        auto row = std::find(rows.begin(), rows.end(), carrierRow) - rows.begin();
        form.telecomViewController->tableView->tapRow({0, static_cast<size_t>(row)});
        form.phoneNumTF->typeText("01012345678");
    }

    // Form filled and sent; answers the code screen.
    std::shared_ptr<phonePassCodeVC> reachCodeScreen(const std::string& carrier = "KT(알뜰폰)") {
        auto form = openForm();
        if (!form) return nullptr;
        // The back part follows the mode in force: seven digits with a correct check digit in the
        // full-number mode, one digit otherwise. A test that needs a certain mode must set it
        // before calling this.
        fill(*form, AppConfig::USE_DIGIT7_VERIFICATION() ? "1234568" : "1", carrier);
        form->keyboardButton->tap();
        settle();
        return std::dynamic_pointer_cast<phonePassCodeVC>(top());
    }

    // The code is typed after whatever the field already holds, and the field keeps six
    // characters. Callers therefore clear it first when an earlier code is still there.
    void confirm(phonePassCodeVC& screen, const std::string& code = "123456") {
        screen.smsCodeTF->typeText(code);
        screen.reqAuthBtn->tap();
        settle();
    }

    // Built with the fixture, so the server is listening and has its port before SetUp writes the
    // address into the settings, and it outlasts TearDown.
    FakePortal portal;
};

TEST_F(SmsVerificationTest, CarriersAndMessageShapes) {
    // The codes are not consecutive: 4 is skipped, so a carrier's code cannot be worked out from
    // its position in the list.
    const std::vector<std::pair<std::string, int>> table = {
        {"SKT", 1}, {"KT", 2}, {"LG", 3}, {"SKT(알뜰폰)", 5}, {"KT(알뜰폰)", 6}, {"LGU+(알뜰폰)", 7}};
    ASSERT_EQ(allTelecoms().size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(rawText(allTelecoms()[i]), table[i].first);
        EXPECT_EQ(carrierCode(allTelecoms()[i]), table[i].second);
        EXPECT_EQ(telecomNamed(table[i].first), allTelecoms()[i]);
    }
    // Names are matched exactly, including blanks and letter case.
    EXPECT_FALSE(telecomNamed("KT "));
    EXPECT_FALSE(telecomNamed("skt"));

    // Members that have no value are left out of the text; a bare request carries only its three
    // fixed ones.
    EXPECT_EQ(QZClassConverter::toDictionary(QZSMSRequest{}).dump(),
              R"({"channelCode":"NICE","transactionCode":"3100","encryption":"01"})");
    // Read back, a request keeps its fixed values whatever the text says.
    auto back = QZClassConverter::toObject<QZSMSConfirmRequest>(
        Json::parse(R"({"channelCode":"X","transactionCode":"1","data":{"smsAuthNum":"a"}})"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->transactionCode, "3110");
    EXPECT_EQ(back->data->smsAuthNum, "a");
    // An answer needs its channel; unknown keys are passed over; wrong types are refused.
    EXPECT_FALSE(QZClassConverter::toObject<QZSMSResponse>(Json::parse(R"({"responseCode":"0000"})")));
    EXPECT_FALSE(QZClassConverter::toObject<QZSMSResponse>(Json::parse(R"({"channelCode":"NICE","data":[]})")));
    auto answer = QZClassConverter::toObject<QZSMSResponse>(
        Json::parse(R"({"channelCode":"NICE","extra":1,"responseCode":"0000","data":{"smsRequestSeq":"a"}})"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data->smsRequestSeq, "a");
    EXPECT_FALSE(answer->data->smsResponseSeq);
    // Unlike the answer above, which passes over an extra key, the key answer is refused as a
    // whole when a number stands beside the key.
    EXPECT_FALSE(publicKeyOfAnswer(Json::parse(R"({"publicKey":"k","n":1})")));
}

TEST_F(SmsVerificationTest, Validators) {
    // The first twelve digits are weighted 2 to 9 and then 2 to 5. For 900101 and 123456 the sum
    // is 124, which leaves 3 over eleven, and 11 - 3 = 8 is the check digit. That is why 1234568
    // passes and 1234567 does not.
    EXPECT_TRUE(isValidRegistrationNumber("900101", "1234568"));
    EXPECT_FALSE(isValidRegistrationNumber("900101", "1234567"));
    EXPECT_FALSE(isValidRegistrationNumber("90010", "1234568"));
    EXPECT_FALSE(isValidRegistrationNumber("9001a1", "1234568"));
    // A foreigner's number uses the same weights and adds 2 to the check digit. Here the sum is
    // 133, leaving 1; 11 - 1 = 10, and 10 + 2 = 12 keeps its last digit, 2.
    EXPECT_TRUE(isValidForeignRegistrationNumber("9001015123452"));
    EXPECT_FALSE(isValidForeignRegistrationNumber("9001015133452"));  // odd eighth and ninth digits
    EXPECT_FALSE(isValidForeignRegistrationNumber("900101512345"));
    // Weighted sums that leave 0 or 1 over eleven (0, 1 or 2 for a foreigner's number): the
    // check digit wraps from 10 and up to a single digit.
    const std::pair<const char*, const char*> wrapping[] = {{"900101", "0000030"}, {"900101", "1234511"}};
    for (const auto& [front, back] : wrapping) EXPECT_TRUE(isValidRegistrationNumber(front, back)) << back;
    EXPECT_FALSE(isValidRegistrationNumber("900101", "0000031"));
    // The sums are 79, 89 and 99, leaving 2, 1 and 0. With the added 2 the results are 11, 12 and
    // 13, so the check digits are 1, 2 and 3.
    for (const char* number : {"9001015100001", "9001015100022", "9001015100043"})
        EXPECT_TRUE(isValidForeignRegistrationNumber(number)) << number;
    // Ten or eleven bare digits with a mobile prefix pass. Nine or twelve digits, a 02 prefix and
    // hyphens are refused.
    for (const char* phone : {"01012345678", "0101234567", "0151234567"}) EXPECT_TRUE(isValidPhoneNumber(phone)) << phone;
    for (const char* phone : {"02012345678", "010123456", "010123456789", "010-123-4567"})
        EXPECT_FALSE(isValidPhoneNumber(phone)) << phone;
    // The start of the text decides: a digit is accepted after a Korean letter but not before one.
    // A cut-off UTF-8 sequence and an overlong one are refused, as is the empty name.
    for (const char* name : {"홍길동", "홍a1", "Kim", " 가", "ㄱ", "·점"}) EXPECT_TRUE(isValidName(name)) << name;
    for (const char* name : {"", "1홍", "@", "\xED\x95", "\xC0\x80"}) EXPECT_FALSE(isValidName(name)) << name;
    // Eleven digits are grouped 3-4-4 and ten 3-3-4. Any other length comes back unchanged.
    EXPECT_EQ(formattedPhoneNumber("01012345678"), "010-1234-5678");
    EXPECT_EQ(formattedPhoneNumber("0101234567"), "010-123-4567");
    EXPECT_EQ(formattedPhoneNumber("010123456"), "010123456");
}

TEST_F(SmsVerificationTest, SealedRequestCarriesSevenRegistrationCharactersInBothModes) {
    for (bool fullNumber : {true, false}) {
        SCOPED_TRACE(fullNumber);
        AppConfig::setUseDigit7VerificationForTesting(fullNumber);
        RSAManager rsa(portalKey().publicPem());
        SMSVerificationObject object("홍길동", "900101", fullNumber ? "1234568" : "1", {TelecomName::KT_A},
                                     "01012345678");
        auto request = QZClassConverter::toDictionary(makeSmsRequest(object, &rsa));
        EXPECT_EQ(request["transactionCode"], "3100");
        // The portal gets the six birth digits and only the first back digit in both modes: 900101
        // with either 1234568 or 1 gives 9001011. The remaining back digits do not leave in this
        // request.
        EXPECT_EQ(unseal(request["data"]["korRegId"].get<std::string>()), "9001011");
        EXPECT_EQ(unseal(request["data"]["custName"].get<std::string>()), "홍길동");
        EXPECT_EQ(unseal(request["data"]["telecomType"].get<std::string>()), "6");
        EXPECT_EQ(unseal(request["data"]["custHp"].get<std::string>()), "01012345678");
        // Fresh padding each time.
        EXPECT_NE(rsa.encrypt("a"), rsa.encrypt("a"));
    }
}

TEST_F(SmsVerificationTest, FormSendsSealedFieldsAndMovesToTheCodeScreen) {
    AppConfig::setUseDigit7VerificationForTesting(true);
    auto screen = reachCodeScreen();
    ASSERT_NE(screen, nullptr);
    auto seen = portal.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].where, "portal 3100");
    EXPECT_EQ(seen[0].body["channelCode"], "NICE");
    EXPECT_EQ(seen[0].body["encryption"], "01");
    // Comparing the whole map also proves that no further field was sent.
    EXPECT_EQ(seen[0].unsealed, (std::map<std::string, std::string>{
                                    {"korRegId", "9001011"}, {"custName", "홍길동"}, {"telecomType", "6"},
                                    {"custHp", "01012345678"}}));
    // The pair from the answer is kept in the verification object, where the later confirmation
    // reads it.
    EXPECT_EQ(screen->smsVerificationObject->smsRequestSeq, "REQ1");
    EXPECT_EQ(screen->modalPresentationStyle(), platform::ModalPresentationStyle::FullScreen);
    EXPECT_EQ(screen->nameLbl->text(), "홍길동");
    EXPECT_EQ(screen->phoneNumberLbl->text(), "010-1234-5678  KT(알뜰폰)");
}

TEST_F(SmsVerificationTest, UnreadableKeyStillSendsTheRequestWithEmptyFields) {
    // The answer is well formed but its text is no key. Sealing then yields empty texts and the
    // request still goes out, unlike the second half, where the answer has no publicKey member.
    portal.keyAnswer = {{"publicKey", "not a key"}};
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    fill(*form, "1");
    form->keyboardButton->tap();
    settle();
    auto seen = portal.seen();
    ASSERT_EQ(seen.size(), 1u);
    for (const char* key : {"korRegId", "custName", "telecomType", "custHp"}) EXPECT_EQ(seen[0].body["data"][key], "") << key;

    // No key in the answer: nothing is sent.
    portal.keyAnswer = {{"key", "x"}};
    form->keyboardButton->tap();
    settle();
    // The count is still one, from the first half.
    EXPECT_EQ(portal.seen().size(), 1u);
}

TEST_F(SmsVerificationTest, FormShapesTheTyping) {
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    // Nothing typed: four notices and nothing sent.
    form->keyboardButton->tap();
    settle();
    // The checks run before the key is fetched, so an incomplete form causes no traffic at all.
    EXPECT_EQ(portal.keyRequests, 0);
    for (const auto& label : {form->nameVaildLbl, form->juminVaildLbl, form->telecomValidLbl, form->phoneValidLbl})
        EXPECT_FALSE(label->isHidden());
    EXPECT_EQ(form->nameTF->errorMessage, form->nameTF->title);

    // replaceText answers whether the field accepts the change, by the same rule as isValidName: a
    // leading digit is refused, a trailing one is not.
    EXPECT_FALSE(form->nameTF->replaceText({0, 0}, "1홍"));
    EXPECT_TRUE(form->nameTF->replaceText({0, 0}, "홍a1"));
    EXPECT_TRUE(form->nameVaildLbl->isHidden());

    // The seventh digit is dropped, and the full field passes the focus on to the back part.
    form->dateOfBirthTF->typeText("9001015");
    EXPECT_EQ(form->dateOfBirthTF->text(), "900101");
    EXPECT_TRUE(form->genderTF->isFirstResponder());
    // One back digit opens the carrier sheet in the seven-digit mode.
    form->genderTF->typeText("12");
    EXPECT_EQ(form->genderTF->text(), "1");
    auto sheet = platform::EntryPresenter::currentAttributes();
    ASSERT_TRUE(sheet);
    EXPECT_DOUBLE_EQ(sheet->heightRatio, 0.4);
    // Closes the sheet by a tap beside it, so that the phone field is tested without the sheet in
    // front.
    EXPECT_TRUE(platform::EntryPresenter::tapOutside());

    struct Case {
        std::string typed, kept;
        bool editing, noticeShown;
    };
    // 020 is no mobile prefix, so the notice appears at the third digit and the fourth is not
    // taken. A 010 number ends editing at eleven digits. A 016 number ends at ten, so two of the
    // twelve typed digits are dropped.
    for (const Case& c : {Case{"0201", "020", true, true}, Case{"01012345678", "01012345678", false, false},
                          Case{"0161234567", "0161234567", false, false},
                          Case{"016123456789", "0161234567", false, false}}) {
        // Text and notice are both reset, since either could carry over from the previous case and
        // make the next one pass or fail wrongly.
        form->phoneNumTF->setText("");
        form->phoneValidLbl->setHidden(true);
        form->phoneNumTF->typeText(c.typed);
        EXPECT_EQ(form->phoneNumTF->text(), c.kept) << c.typed;
        EXPECT_EQ(form->phoneNumTF->isEditing(), c.editing) << c.typed;
        EXPECT_EQ(!form->phoneValidLbl->isHidden(), c.noticeShown) << c.typed;
    }

    // The keyboard moves the form by 100 points.
    form->nameTF->becomeFirstResponder();
    EXPECT_EQ(form->view()->frame().origin.y, -100);
    form->view()->endEditing(true);
    EXPECT_EQ(form->view()->frame().origin.y, 0);
}

TEST_F(SmsVerificationTest, FullNumberModeChecksTheBackPart) {
    AppConfig::setUseDigit7VerificationForTesting(true);
    auto form = openForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->genderMaskingLbl->isHidden());
    EXPECT_TRUE(form->genderTF->isSecureTextEntry);
    form->dateOfBirthTF->setText("900101");
    // The second pair has the wrong check digit. The last two change the first back digit to 0 and
    // 9, which also moves the sum to 116 and 188, calling for check digits 5 and 0 instead of 8.
    for (auto [back, valid] : std::vector<std::pair<std::string, bool>>{
             {"1234568", true}, {"1234567", false}, {"0234568", false}, {"9234568", false}}) {
        form->genderTF->setText(back);
        EXPECT_EQ(form->checkRegistrationNumber(), valid) << back;
    }
    form->dateOfBirthTF->setText("900101");
    // Only the foreigner's rule accepts this one: the sum of 133 would call for 0 under the
    // ordinary rule and calls for 2 with the added 2.
    form->genderTF->setText("5123452");
    EXPECT_TRUE(form->checkRegistrationNumber());
    // Six back digits do not open the picker; the seventh does.
    form->genderTF->setText("");
    // Typing is what opens the picker. The seven-digit texts placed with setText above did not, as
    // the next check shows.
    form->genderTF->typeText("123456");
    EXPECT_FALSE(platform::EntryPresenter::isShowing());
    form->genderTF->typeText("8");
    EXPECT_TRUE(platform::EntryPresenter::isShowing());
}

TEST_F(SmsVerificationTest, VerificationAnswerCodes) {
    // 0001 has its own text, while 9999 falls to the general one; both end with the code. The form
    // stays on top with its spinner hidden, so the user can correct the entry and send again.
    for (auto [code, line] : std::vector<std::pair<std::string, std::string>>{
             {"0001", "본인정보를 확인후 다시 입력해 주세요. (에러코드: 0001)"},
             {"9999", "예기치 못한 본인인증 오류가 발생하였습니다.\n1588-0120로 문의해 주세요. (에러코드: 9999)"}}) {
        portal.smsCode = code;
        auto form = openForm();
        ASSERT_NE(form, nullptr);
        fill(*form, "1");
        form->keyboardButton->tap();
        settle();
        EXPECT_EQ(form->verifiyErrorMsgLabel->text(), line);
        EXPECT_FALSE(form->verifiyErrorMsgLabel->isHidden());
        EXPECT_TRUE(form->loadingIndicator->isHidden());
        EXPECT_EQ(top(), form);
        // openForm launches the app anew in each round, so the old delegate is released, its
        // remaining work is run and the application state is reset first.
        delegate.reset();
        pump();
        platform::Application::resetForTesting();
    }
}

TEST_F(SmsVerificationTest, ResultRecords) {
    // The clock is set before any result is made, because under14Yn is worked out from the current
    // time.
    clock->setWallMs(1781438400000);  // 2026-06-14T12:00:00Z
    SMSVerificationObject object("홍길동", "900101", "1234568", {TelecomName::SKT}, "01012345678");
    object.ciValue = "ci";
    object.diValue = "di";
    AppConfig::setUseDigit7VerificationForTesting(true);
    EXPECT_EQ(makeVerificationResult(object).dump(),
              R"({"name":"홍길동","birthDate":"19900101","under14Yn":false,"mobileNo":"01012345678","ci":"ci","di":"di","rrn":"MTIzNDU2OA=="})");
    AppConfig::setUseDigit7VerificationForTesting(false);
    object.jumin2 = "1";
    // The rrn member exists only in the full-number mode; otherwise the key is missing altogether,
    // not empty.
    EXPECT_FALSE(makeVerificationResult(object).contains("rrn"));

    // The first back digit gives the century: 1, 2, 5 and 6 mean 19, and the remaining digits, 9
    // and 0 included, mean 20.
    for (auto [digit, century] : std::vector<std::pair<std::string, std::string>>{
             {"1", "19"}, {"2", "19"}, {"5", "19"}, {"6", "19"}, {"3", "20"}, {"4", "20"}, {"7", "20"}, {"8", "20"},
             {"9", "20"}, {"0", "20"}}) {
        object.jumin2 = digit;
        EXPECT_EQ(makeVerificationResult(object)["birthDate"], century + "900101") << digit;
    }
    // With back digit 3 the birth date is 20120615. At noon on 14 June 2026 the person is a day
    // short of fourteen; the next clock value is one second into the birthday.
    object.jumin1 = "120615";
    object.jumin2 = "3";
    EXPECT_EQ(makeVerificationResult(object)["under14Yn"], true);
    clock->setWallMs(1781481601000);  // 2026-06-15T00:00:01Z
    EXPECT_EQ(makeVerificationResult(object)["under14Yn"], false);
    // No calendar day: the result still goes out.
    object.jumin1 = "121315";
    // Month 13 has no age, and the record then says false. Called directly, isUnder14 keeps the
    // difference by answering nullopt, as it does for 29 February in 2013, which was not a leap
    // year.
    EXPECT_EQ(makeVerificationResult(object)["under14Yn"], false);
    EXPECT_EQ(isUnder14("20130229"), std::nullopt);
    EXPECT_TRUE(isUnder14("20120615").has_value());
}

TEST_F(SmsVerificationTest, FourteenFromTheFirstInstantOfTheBirthday) {
    struct Case {
        const char* birthDate;
        int64_t nowMs;
        bool under14;
    };
    // Each boundary is tried on both sides with a step of one millisecond. 86399999 is a day less
    // one millisecond. Someone born on 29 February turns fourteen on 1 March, as 2026 has no such
    // day.
    const Case cases[] = {
        {"20120615", 1781481600000 - 1, true},          // 2026-06-14T23:59:59.999Z
        {"20120615", 1781481600000, false},             // 2026-06-15T00:00:00Z: fourteen today
        {"20120615", 1781481600000 + 86399999, false},  // the birthday's last instant
        {"20120616", 1781481600000, true},              // fourteen tomorrow
        {"20120229", 1772323200000 - 1, true},          // 2026-02-28, the last day under 14
        {"20120229", 1772323200000, false},             // 2026-03-01, the day after the 28th
    };
    for (const Case& c : cases) {
        clock->setWallMs(c.nowMs);
        EXPECT_EQ(isUnder14(c.birthDate), std::optional<bool>(c.under14)) << c.birthDate << " at " << c.nowMs;
    }
}

TEST_F(SmsVerificationTest, CountdownByCarrier) {
    // The time allowed depends on the carrier: fifteen minutes for the first, three for the
    // second.
    for (auto [carrier, first, seconds] : std::vector<std::tuple<std::string, std::string, int>>{
             {"SKT(알뜰폰)", "남은시간 14:59", 900}, {"LG", "남은시간 02:59", 180}}) {
        auto screen = reachCodeScreen(carrier);
        ASSERT_NE(screen, nullptr) << carrier;
        advance(1);
        EXPECT_EQ(screen->timerLbl->text(), first);
        EXPECT_FALSE(screen->resendBtn->isEnabled());
        // Together with the first second this reaches exactly 900 or 180. At that instant the text
        // changes and the resend button comes alive.
        advance(seconds - 1);
        EXPECT_EQ(screen->timerLbl->text(), "남은시간 초과");
        EXPECT_TRUE(screen->resendBtn->isEnabled());
        EXPECT_EQ(screen->resendBtn->backgroundColor(), colorFromHex("00A1E9"));
        // One more second is let pass before the timer is expected to have stopped; the text must
        // not move on below zero.
        advance(1);
        EXPECT_FALSE(screen->timer->isValid());
        EXPECT_EQ(screen->timerLbl->text(), "남은시간 초과");
        delegate.reset();
        pump();
        platform::Application::resetForTesting();
    }
}

TEST_F(SmsVerificationTest, CodeScreenConfirmsResendsAndDelivers) {
    AppConfig::setUseDigit7VerificationForTesting(true);
    std::vector<Json> delivered;
    // The observer collects each delivery, not just the last one, so the size check at the end
    // also catches a result posted twice.
    platform::NotificationCenter::defaultCenter().addObserver(
        kSmsCallbackObserver, [&delivered](const platform::Notification& n) { delivered.push_back(n.userInfo); });
    auto screen = reachCodeScreen();
    ASSERT_NE(screen, nullptr);

    // The seventh digit is dropped. Taking one away leaves five, which shows the length message
    // and disables the button again.
    screen->smsCodeTF->typeText("1234567");
    EXPECT_EQ(screen->smsCodeTF->text(), "123456");
    EXPECT_TRUE(screen->reqAuthBtn->isEnabled());
    screen->smsCodeTF->deleteBackward();
    EXPECT_EQ(screen->smsCodeTF->errorMessage, "인증번호 6자리");
    EXPECT_FALSE(screen->reqAuthBtn->isEnabled());
    screen->smsCodeTF->setText("");

    // Moving on before a confirmed code only shows a message. Nothing is delivered, which the
    // single delivery at the end confirms.
    screen->sendNextAction();
    EXPECT_EQ(screen->errMsgLbl->text(), "인증하기를 먼저 해주세요.");

    // A refused code leaves the screen usable: not verified, with the button enabled for another
    // try. 0001 has its own text and 7777 gets the general one.
    for (auto [code, line] : std::vector<std::pair<std::string, std::string>>{
             {"0001", "입력된 정보를 다시 확인해 주세요. (에러코드: 0001)"}, {"7777", "다시 입력해 주세요. (에러코드: 7777)"}}) {
        portal.confirmCode = code;
        screen->smsCodeTF->setText("");
        confirm(*screen);
        EXPECT_EQ(screen->errMsgLbl->text(), line);
        EXPECT_FALSE(screen->isVerify);
        EXPECT_TRUE(screen->reqAuthBtn->isEnabled());
    }

    // Expire, resend: the new pair replaces the old, and the next confirmation uses it.
    advance(180);
    ASSERT_TRUE(screen->resendBtn->tap());
    settle();
    // The resend goes to the second interface path and builds the sealed registration field in the
    // same way as the form did.
    EXPECT_EQ(portal.seen().back().where, "development 3100");
    EXPECT_EQ(portal.seen().back().unsealed["korRegId"], "9001011");
    EXPECT_EQ(screen->smsVerificationObject->smsRequestSeq, "REQ2");
    EXPECT_TRUE(screen->startTimer);

    portal.confirmCode = "0000";
    screen->smsCodeTF->setText("");
    confirm(*screen, "654321");
    EXPECT_EQ(portal.seen().back().where, "development 3110");
    // All three values travel sealed. REQ2 and RES2 show that the confirmation uses the pair from
    // the resend and not the expired first one.
    EXPECT_EQ(portal.seen().back().unsealed, (std::map<std::string, std::string>{
                                                 {"smsRequestSeq", "REQ2"}, {"smsResponseSeq", "RES2"},
                                                 {"smsAuthNum", "654321"}}));
    EXPECT_TRUE(screen->isVerify);
    EXPECT_FALSE(screen->successMsgLbl->isHidden());
    // After success the screen is closed to further input: the resend button refuses a tap, the
    // code field takes no touches and the countdown has stopped.
    EXPECT_FALSE(screen->resendBtn->tap());
    EXPECT_FALSE(screen->smsCodeTF->isUserInteractionEnabled());
    EXPECT_FALSE(screen->timer->isValid());

    screen->sendNextAction();
    pump();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["ci"], "CI-SECRET-VALUE");
    EXPECT_EQ(delivered[0]["rrn"], "MTIzNDU2OA==");
    // The dismissal takes the whole verification away.
    EXPECT_EQ(top(), mainController());

    // Covers the form's values, the portal's answer, the typed code and the back number both as
    // typed and as rrn carries it.
    for (const auto& line : platform::VelmoraLogger::recentLines())
        for (const char* secret : {"홍길동", "01012345678", "CI-SECRET", "DI-SECRET", "MTIzNDU2OA", "1234568", "654321"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

// Inherits the fake portal and the settings that point at it, so a played scenario talks to the
// same server as the tests above.
class SmsVerificationScenarioTest : public SmsVerificationTest {};

TEST_F(SmsVerificationScenarioTest, PageReceivesTheResultOnce) {
    std::vector<std::string> journal;
    // The sink is shared by all players and holds a reference to the local journal. It is replaced
    // by an empty one below so that no later line is written to a vector that is gone.
    scenario::ScenarioPlayer::setJournalSink([&journal](const std::string& line) { journal.push_back(line); });
    {
        // The inner block destroys the player while the sink is still in place, so lines written
        // during its teardown are collected too.
        scenario::ScenarioPlayer player;
        std::ifstream input(std::string(VELMORA_APP_SCENARIOS) + "/identity-verification.txt");
        ASSERT_EQ(player.play(input), 0) << player.lastError();
        ASSERT_NE(player.context().mainController(), nullptr);
    }
    scenario::ScenarioPlayer::setJournalSink({});
    // The journal writes line breaks as a backslash and an n, hence the doubled backslashes. The
    // record has no rrn member, so the scenario runs in the one-digit mode.
    const std::string wanted =
        "eval certificationCallback({\\n  \"name\" : \"홍길동\",\\n  \"birthDate\" : \"19900101\",\\n  "
        "\"under14Yn\" : false,\\n  \"mobileNo\" : \"01012345678\",\\n  \"ci\" : \"CI-SECRET-VALUE\",\\n  "
        "\"di\" : \"DI-SECRET-VALUE\"\\n})";
    EXPECT_EQ(std::count(journal.begin(), journal.end(), wanted), 1);
    // Counting by prefix as well catches a second callback with different content, which the exact
    // comparison above would miss.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& line) { return line.rfind("eval certificationCallback", 0) == 0; }),
              1);
    EXPECT_NE(std::find_if(journal.begin(), journal.end(),
                           [](const std::string& line) { return line.rfind("dismiss ", 0) == 0; }),
              journal.end());
    // One request for the message and one for the confirmation: nothing was sent twice.
    ASSERT_EQ(portal.seen().size(), 2u);
    EXPECT_EQ(portal.seen()[0].unsealed.at("telecomType"), "6");
    for (const auto& line : platform::VelmoraLogger::recentLines())
        for (const char* secret : {"홍길동", "01012345678", "CI-SECRET", "DI-SECRET", "123456"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace app::testing
