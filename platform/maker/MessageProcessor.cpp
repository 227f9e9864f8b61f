/*
 * Turns a "jscall:" URL from a web page into one typed call on the message or the payment
 * delegate. The URL is split into a name and labelled texts, matched against a fixed table of
 * operations, and decoded into values in the order the table gives. A call then has to get a hold
 * from OperationHolds before it runs, at once on the main thread or queued to it from another. A
 * refusal at any step calls no delegate operation and logs a reason. The delegates are shared
 * between threads under a mutex and held weakly, so their owner decides how long they live.
 */
#include "platform/maker/MessageProcessor.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/foundation/Cause.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProgramEnd.h"
#include "platform/foundation/Url.h"
#include "platform/maker/OperationHolds.h"
#include "platform/ui/Application.h"
#include "platform/web/PageLines.h"
#include "platform/web/WebView.h"

namespace platform {
namespace {

constexpr const char kBridgeTag[] = "MessageProcessor";
constexpr const char kPrefix[] = "jscall:";

// The kind decides how decode checks a text and which field of Value it fills. A parameter of any
// kind but OptText must be present, or the whole request is refused.
enum class Kind {
    Text,     // required text
    OptText,  // text the page may leave out
    Dict,     // JSON object
    List,     // JSON array
    Int,      // decimal integer
    Bool,     // "true" or "false"
};

// The label is compared with the page's label exactly, case included, after the page's label has
// been percent-decoded.
struct Param {
    const char* label;
    Kind kind;
};

// One decoded argument.
struct Value {
    // Stays empty for an optional text the page left out, while "strMethod=" gives a present but
    // empty string. For the other kinds decode fills json, integer or boolean instead and leaves
    // this empty.
    std::optional<std::string> text;
    Json json;
    int64_t integer = 0;
    bool boolean = false;

    // Reads the optional without a check, so it is for Kind::Text parameters, whose text decode
    // always sets. An OptText parameter has to be read through the text field.
    const std::string& str() const { return *text; }
};
using Values = std::vector<Value>;

// One entry of the table. Exactly one of the two functions is set, and handleUrl tells by that
// which delegate the operation belongs to. The functions read their values by position, so the
// order of params and the indexes used in the function must change together.
struct BridgeOperation {
    const char* name;
    std::vector<Param> params;
    std::function<void(messageDelegate&, const Values&)> message;
    std::function<void(paymentDelegate&, const Values&)> payment;
};

// One-letter names keep each row of the table below short.
constexpr Kind T = Kind::Text;
constexpr Kind O = Kind::OptText;
constexpr Kind D = Kind::Dict;
constexpr Kind L = Kind::List;
constexpr Kind I = Kind::Int;
constexpr Kind B = Kind::Bool;

using MD = messageDelegate;
using PD = paymentDelegate;

// Leaves the payment function empty, which marks the entry as one for the message delegate.
BridgeOperation msg(const char* name, std::vector<Param> params, std::function<void(MD&, const Values&)> call) {
    return BridgeOperation{name, std::move(params), std::move(call), {}};
}
// Leaves the message function empty, which sends the call to the payment delegate.
BridgeOperation pay(const char* name, std::vector<Param> params, std::function<void(PD&, const Values&)> call) {
    return BridgeOperation{name, std::move(params), {}, std::move(call)};
}

// The vocabulary, in protocol order; the labels are those of each selector.
const std::vector<BridgeOperation>& operations() {
    // Built once, at the first use, and never changed afterwards. The pointers that choose
    // returns, and that queued calls keep, rely on the entries staying where they are. In a new
    // row v[i] must match the i-th parameter in kind as well as in position: str() for T, text for
    // O, json for D and L, integer for I, boolean for B.
    static const std::vector<BridgeOperation> table = {
        msg("sendDeviceTokenWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendDeviceTokenWithCallBackFn(v[0].str()); }),
        msg("goMainWithStrUrl", {{"strUrl", T}}, [](MD& d, const Values& v) { d.goMainWithStrUrl(v[0].str()); }),
        msg("showBrowsingUrlWithStrUrl", {{"strUrl", T}},
            [](MD& d, const Values& v) { d.showBrowsingUrlWithStrUrl(v[0].str()); }),
        msg("showPopupUrlWithStrUrl", {{"strUrl", T}, {"strMethod", O}, {"strParameters", O}},
            [](MD& d, const Values& v) { d.showPopupUrlWithStrUrl(v[0].str(), v[1].text, v[2].text); }),
        msg("showPopupUrlWithStrUrl", {{"strUrl", T}, {"strMethod", O}, {"strParameters", O}, {"navigationColor", O}},
            [](MD& d, const Values& v) { d.showPopupUrlWithStrUrl(v[0].str(), v[1].text, v[2].text, v[3].text); }),
        msg("showPopupBrowsingUrlWithStrUrl", {{"strUrl", T}, {"strMethod", T}, {"strParameters", T}},
            [](MD& d, const Values& v) { d.showPopupBrowsingUrlWithStrUrl(v[0].str(), v[1].str(), v[2].str()); }),
        msg("closePopupWithCallbackFn", {{"callbackFn", T}, {"params", D}},
            [](MD& d, const Values& v) { d.closePopupWithCallbackFn(v[0].str(), v[1].json); }),
        msg("closeAndCallbackWithCallbackFn", {{"callbackFn", T}, {"params", D}},
            [](MD& d, const Values& v) { d.closeAndCallbackWithCallbackFn(v[0].str(), v[1].json); }),
        msg("executeScreenRotateWithOrientation", {{"orientation", T}},
            [](MD& d, const Values& v) { d.executeScreenRotateWithOrientation(v[0].str()); }),
        msg("showSystemBrowsingWithUrlWithStrUrl", {{"strUrl", T}},
            [](MD& d, const Values& v) { d.showSystemBrowsingWithUrlWithStrUrl(v[0].str()); }),
        msg("showOpenMapWithMapInfoDic", {{"mapInfoDic", D}},
            [](MD& d, const Values& v) { d.showOpenMapWithMapInfoDic(v[0].json); }),
        msg("sendIsInHospitalWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendIsInHospitalWithCallBackFn(v[0].str()); }),
        msg("sendCurrentAreaWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendCurrentAreaWithCallBackFn(v[0].str()); }),
        msg("sendRecentMessageWithCallBackFn", {{"callBackFn", T}, {"pId", T}},
            [](MD& d, const Values& v) { d.sendRecentMessageWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("addReservationDatetimeWithDateTime",
            {{"dateTime", T}, {"deptName", T}, {"doctorName", T}, {"hospitalName", T}},
            [](MD& d, const Values& v) {
                d.addReservationDatetimeWithDateTime(v[0].str(), v[1].str(), v[2].str(), v[3].str());
            }),
        msg("addIcalWithTitle", {{"title", T}, {"note", T}, {"dtStart", T}, {"dtEnd", T}, {"location", T}},
            [](MD& d, const Values& v) {
                d.addIcalWithTitle(v[0].str(), v[1].str(), v[2].str(), v[3].str(), v[4].str());
            }),
        msg("sendExecuteDBWithCallBackFn", {{"callBackFn", T}, {"actionName", T}, {"actionValue", D}},
            [](MD& d, const Values& v) { d.sendExecuteDBWithCallBackFn(v[0].str(), v[1].str(), v[2].json); }),
        msg("closePopupReturnUrlWithStrUrl", {{"strUrl", T}},
            [](MD& d, const Values& v) { d.closePopupReturnUrlWithStrUrl(v[0].str()); }),
        msg("sendVelmoraVersionInfoWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendVelmoraVersionInfoWithCallBackFn(v[0].str()); }),
        msg("sendVelmoraVersionInfo2WithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendVelmoraVersionInfo2WithCallBackFn(v[0].str()); }),
        msg("sendRecentDomainWithCallBackFn", {{"callBackFn", T}, {"domainName", T}},
            [](MD& d, const Values& v) { d.sendRecentDomainWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("managementPaymentWithPaymentType", {{"paymentType", T}, {"actionName", T}, {"actionValue", D}},
            [](MD& d, const Values& v) { d.managementPaymentWithPaymentType(v[0].str(), v[1].str(), v[2].json); }),
        msg("sendRequestPaymentWithCallBackFn", {{"callBackFn", T}, {"paymentType", T}, {"actionValue", D}},
            [](MD& d, const Values& v) { d.sendRequestPaymentWithCallBackFn(v[0].str(), v[1].str(), v[2].json); }),
        msg("requestSpeakOutWithSpeakMessage", {{"speakMessage", T}},
            [](MD& d, const Values& v) { d.requestSpeakOutWithSpeakMessage(v[0].str()); }),
        msg("exitVelmora", {}, [](MD& d, const Values&) { d.exitVelmora(); }),
        msg("textDataShareWithTextData", {{"textData", T}},
            [](MD& d, const Values& v) { d.textDataShareWithTextData(v[0].str()); }),
        msg("requestAppCheckWithCallBackFn", {{"callBackFn", T}, {"target", T}},
            [](MD& d, const Values& v) { d.requestAppCheckWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("requestAppInstallWithTarget", {{"target", T}},
            [](MD& d, const Values& v) { d.requestAppInstallWithTarget(v[0].str()); }),
        msg("sendAppActionWithCallBackFn", {{"callBackFn", T}, {"actionName", T}, {"actionValue", D}},
            [](MD& d, const Values& v) { d.sendAppActionWithCallBackFn(v[0].str(), v[1].str(), v[2].json); }),
        msg("sendReauthWithCallBackFn", {{"callBackFn", T}, {"target", T}, {"externalId", T}},
            [](MD& d, const Values& v) { d.sendReauthWithCallBackFn(v[0].str(), v[1].str(), v[2].str()); }),
        msg("sendShadowWithCallBackFn", {{"callBackFn", T}, {"target", T}, {"externalId", T}},
            [](MD& d, const Values& v) { d.sendShadowWithCallBackFn(v[0].str(), v[1].str(), v[2].str()); }),
        msg("fidoLoginWithCallBackFn", {{"callBackFn", T}, {"target", T}},
            [](MD& d, const Values& v) { d.fidoLoginWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("snsLoginWithCallBackFn", {{"callBackFn", T}, {"snsType", T}},
            [](MD& d, const Values& v) { d.snsLoginWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("kakaoSignup", {}, [](MD& d, const Values&) { d.kakaoSignup(); }),
        msg("snsLogoutWithCallBackFn", {{"callBackFn", T}, {"snsType", T}},
            [](MD& d, const Values& v) { d.snsLogoutWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("snsDisconnectWithCallBackFn", {{"callBackFn", T}, {"snsType", T}},
            [](MD& d, const Values& v) { d.snsDisconnectWithCallBackFn(v[0].str(), v[1].str()); }),
        msg("fidoAuthWithCallBackFn", {{"callBackFn", T}, {"target", T}, {"externalId", T}},
            [](MD& d, const Values& v) { d.fidoAuthWithCallBackFn(v[0].str(), v[1].str(), v[2].str()); }),
        msg("sendAlarmScheduleWithCallBackFn", {{"callBackFn", T}, {"pId", T}, {"cipherKey", T}},
            [](MD& d, const Values& v) { d.sendAlarmScheduleWithCallBackFn(v[0].str(), v[1].str(), v[2].str()); }),
        msg("addAlarmScheduleWithCallBackFn",
            {{"callBackFn", T},
             {"startDate", T},
             {"endDate", T},
             {"count", I},
             {"actionValues", L},
             {"pId", T},
             {"cipherKey", T}},
            [](MD& d, const Values& v) {
                // By now the count is known to be a whole decimal number that fits 64 bits, and
                // the action values are known to be a JSON array. Their contents and the sign of
                // the count have not been checked.
                d.addAlarmScheduleWithCallBackFn(v[0].str(), v[1].str(), v[2].str(), v[3].integer, v[4].json,
                                                 v[5].str(), v[6].str());
            }),
        msg("invalidFunctionWithFunctionType", {{"functionType", O}, {"callBack", O}},
            [](MD& d, const Values& v) { d.invalidFunctionWithFunctionType(v[0].text, v[1].text); }),
        msg("logoutWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.logoutWithCallBackFn(v[0].str()); }),
        msg("parkingWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.parkingWithCallBackFn(v[0].str()); }),
        msg("requestOpenAppWithTarget", {{"target", T}, {"callBackArgs", D}},
            [](MD& d, const Values& v) { d.requestOpenAppWithTarget(v[0].str(), v[1].json); }),
        msg("sendInfomationWithInfoDic", {{"infoDic", D}},
            [](MD& d, const Values& v) { d.sendInfomationWithInfoDic(v[0].json); }),
        msg("showHtmlPopupWithHtmlString", {{"htmlString", T}},
            [](MD& d, const Values& v) { d.showHtmlPopupWithHtmlString(v[0].str()); }),
        msg("sendWifiStateWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendWifiStateWithCallBackFn(v[0].str()); }),
        msg("prescriptionWithInfoDic", {{"infoDic", D}},
            [](MD& d, const Values& v) { d.prescriptionWithInfoDic(v[0].json); }),
        msg("healthScreeningWithInfoDic", {{"infoDic", D}},
            [](MD& d, const Values& v) { d.healthScreeningWithInfoDic(v[0].json); }),
        msg("sendBrightnessWithBrightness", {{"brightness", T}, {"restore", B}},
            [](MD& d, const Values& v) { d.sendBrightnessWithBrightness(v[0].str(), v[1].boolean); }),
        msg("openSettingsWithCallBackFn", {{"callBackFn", O}},
            [](MD& d, const Values& v) { d.openSettingsWithCallBackFn(v[0].text); }),
        msg("clovaSpeechSynthesisWithText", {{"text", T}, {"speaker", T}, {"speed", I}, {"stop", O}},
            [](MD& d, const Values& v) {
                // The last value is passed as an optional, so the delegate can tell a "stop" that
                // was left out from an empty one.
                d.clovaSpeechSynthesisWithText(v[0].str(), v[1].str(), v[2].integer, v[3].text);
            }),
        msg("clovaSpeechRecognitionResultWithSuccess", {{"success", T}, {"message", T}},
            [](MD& d, const Values& v) { d.clovaSpeechRecognitionResultWithSuccess(v[0].str(), v[1].str()); }),
        msg("showChatbotButtonWithEnable", {{"enable", B}},
            [](MD& d, const Values& v) { d.showChatbotButtonWithEnable(v[0].boolean); }),
        msg("sendZORFidoWithCallBackFn", {{"callBackFn", T}, {"target", T}, {"type", T}, {"fidoId", T}},
            [](MD& d, const Values& v) {
                d.sendZORFidoWithCallBackFn(v[0].str(), v[1].str(), v[2].str(), v[3].str());
            }),
        msg("sendAvailableBioTypesWithFidoId", {{"fidoId", T}, {"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendAvailableBioTypesWithFidoId(v[0].str(), v[1].str()); }),
        msg("sendAvailableBioCertWithType", {{"type", T}, {"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendAvailableBioCertWithType(v[0].str(), v[1].str()); }),
        msg("changeBioTypesWithFidoId", {{"fidoId", T}, {"enable", T}, {"disable", T}, {"callBackFn", T}},
            [](MD& d, const Values& v) { d.changeBioTypesWithFidoId(v[0].str(), v[1].str(), v[2].str(), v[3].str()); }),
        msg("sendAuthenticatorsWithFidoId", {{"fidoId", T}, {"callBackFn", T}},
            [](MD& d, const Values& v) { d.sendAuthenticatorsWithFidoId(v[0].str(), v[1].str()); }),
        msg("checkFidoLoginWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.checkFidoLoginWithCallBackFn(v[0].str()); }),
        msg("storeHospitalCdWithHospitalCd", {{"hospitalCd", T}},
            [](MD& d, const Values& v) { d.storeHospitalCdWithHospitalCd(v[0].str()); }),
        msg("removeHospitalCd", {}, [](MD& d, const Values&) { d.removeHospitalCd(); }),
        msg("nativeCertificationWithCertType", {{"certType", T}, {"id", T}, {"redirectYn", T}, {"redirectUrl", T}},
            [](MD& d, const Values& v) {
                d.nativeCertificationWithCertType(v[0].str(), v[1].str(), v[2].str(), v[3].str());
            }),
        msg("requestGPSLocationWithCallBackFn", {{"callBackFn", T}},
            [](MD& d, const Values& v) { d.requestGPSLocationWithCallBackFn(v[0].str()); }),
        msg("fileDownAndSendFaxWithParams", {{"params", D}},
            [](MD& d, const Values& v) { d.fileDownAndSendFaxWithParams(v[0].json); }),

        pay("managementPaymentCardWithPaymentType", {{"paymentType", T}, {"actionName", T}, {"actionValue", D}},
            [](PD& d, const Values& v) { d.managementPaymentCardWithPaymentType(v[0].str(), v[1].str(), v[2].json); }),
        pay("requestPaymentCertWithCallBackFn",
            {{"callBackFn", T}, {"paymentType", T}, {"actionName", T}, {"actionValue", D}},
            [](PD& d,
               const Values& v) { d.requestPaymentCertWithCallBackFn(v[0].str(), v[1].str(), v[2].str(), v[3].json); }),
        pay("requestPaymentWithCallBackFn", {{"callBackFn", T}, {"paymentType", T}, {"actionValue", D}},
            [](PD& d, const Values& v) { d.requestPaymentWithCallBackFn(v[0].str(), v[1].str(), v[2].json); }),
        pay("cancelPaymentWithPaymentType", {{"paymentType", T}, {"actionValue", D}},
            [](PD& d, const Values& v) { d.cancelPaymentWithPaymentType(v[0].str(), v[1].json); }),
        pay("invalidPaymentActionWithPaymentType", {{"paymentType", O}, {"callBackFn", O}},
            [](PD& d, const Values& v) { d.invalidPaymentActionWithPaymentType(v[0].text, v[1].text); }),
    };
    return table;
}

// NAME and the decoded label/value pairs of a "jscall:" URL; none when it does not decode.
struct Request {
    // Taken as written in the URL, without percent-decoding, unlike the labels and values. A name
    // with an escaped letter therefore matches no operation.
    std::string name;
    std::map<std::string, std::string> arguments;
};

std::optional<Request> split(const std::string& urlText, std::string& why) {
    // Searching backwards from position 0 can only match at the very start, so this is a
    // case-sensitive test for the prefix.
    if (urlText.rfind(kPrefix, 0) != 0) {
        why = "not a jscall URL";
        return std::nullopt;
    }
    // sizeof counts the terminating zero of the array: 8 - 1 skips the 7 characters of "jscall:".
    std::string rest = urlText.substr(sizeof(kPrefix) - 1);
    if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
    Request request;
    size_t question = rest.find('?');
    // Without a question mark the position is npos, and substr then takes the whole rest as the
    // name.
    request.name = rest.substr(0, question);
    if (request.name.empty()) {
        why = "no operation name";
        return std::nullopt;
    }
    if (question == std::string::npos) return request;
    std::string query = rest.substr(question + 1);
    size_t start = 0;
    // After the last pair start is one past the size, which ends the loop. For "a=1&b=2", of size
    // 7, start goes 0, 4, 8. A trailing "&" leaves start equal to the size, which is still valid
    // for substr and gives one more, empty pair.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        start = end + 1;
        // Empty pairs are passed over, so "a=1&&b=2" and a bare "?" are accepted.
        if (pair.empty()) continue;
        // The first "=" divides the pair and later ones stay in the value: "a=b=c" gives the label
        // "a" and the value "b=c".
        size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            why = "an argument without \"=\"";
            return std::nullopt;
        }
        // Decoding has to come after the cutting. Done earlier, an escaped "&" or "=" inside a
        // value would be taken for a separator.
        auto label = percentDecode(pair.substr(0, equals));
        auto value = percentDecode(pair.substr(equals + 1));
        if (!label || !value) {
            why = "an argument that is not percent-encoded UTF-8";
            return std::nullopt;
        }
        // emplace does not replace an existing entry, so a repeated label is noticed here and
        // refuses the request instead of one value silently winning. The labels are compared
        // decoded, so "a" and "%61" count as the same.
        if (!request.arguments.emplace(*label, *value).second) {
            why = "label \"" + *label + "\" given twice";
            return std::nullopt;
        }
    }
    return request;
}

// Among the operations of that name, the one with the fewest labels that takes every
// label present.
const BridgeOperation* choose(const Request& request, std::string& why) {
    // Two entries may share a name. showPopupUrlWithStrUrl has one with three labels and one with
    // a fourth, navigationColor. A request with that label fits only the second; without it both
    // fit, and the one with three is chosen.
    const BridgeOperation* chosen = nullptr;
    // Keeps apart the two reasons for finding nothing: a name not in the table, and a name whose
    // entries all lack some given label.
    bool named = false;
    for (const auto& operation : operations()) {
        if (request.name != operation.name) continue;
        named = true;
        bool takesAll = true;
        // Only labels that are too many are looked for here. A required label that is missing does
        // not rule an entry out; decode reports it later.
        for (const auto& [label, value] : request.arguments) {
            bool known = false;
            for (const auto& param : operation.params) known = known || label == param.label;
            takesAll = takesAll && known;
        }
        // The strict comparison keeps the earlier entry when two take the same number of labels.
        if (takesAll && (!chosen || operation.params.size() < chosen->params.size())) chosen = &operation;
    }
    if (!named)
        why = "unknown operation";
    else if (!chosen)
        why = "a label the operation does not take";
    return chosen;
}

// Reads a whole text as a signed 64-bit number. "12" and "-5" are accepted; an empty text, "+5", "
// 5" and "12px" are not.
std::optional<int64_t> decimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars stops at the first character it can't use and still reports success, so the end
    // must be compared too. "12px" stops after the 2 and is refused here, and a number too large
    // for 64 bits is refused by the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives one Value for each parameter of the operation, in the table's order and not the page's,
// since the table's functions read by index. The first missing or unusable argument ends the
// decoding with its reason in why.
std::optional<Values> decode(const BridgeOperation& operation, const Request& request, std::string& why) {
    Values values;
    for (const auto& param : operation.params) {
        Value value;
        auto found = request.arguments.find(param.label);
        if (found == request.arguments.end()) {
            if (param.kind != Kind::OptText) {
                why = std::string("missing label \"") + param.label + "\"";
                return std::nullopt;
            }
            // A left-out text still takes its place in the list. If only strUrl and strParameters
            // are given, v[1].text is empty and strParameters is still found at v[2].
            values.push_back(std::move(value));
            continue;
        }
        const std::string& text = found->second;
        bool ok = true;
        switch (param.kind) {
            case Kind::Text:
            case Kind::OptText:
                value.text = text;
                break;
            case Kind::Dict: {
                auto parsed = json::parseObject(text);
                ok = parsed.has_value();
                if (ok) value.json = std::move(*parsed);
                break;
            }
            case Kind::List: {
                // Parsing alone is not enough, because valid JSON such as a plain number is no
                // list. The delegate is promised an array.
                auto parsed = json::parse(text, false);
                ok = parsed && parsed->is_array();
                if (ok) value.json = std::move(*parsed);
                break;
            }
            case Kind::Int: {
                auto parsed = decimal(text);
                ok = parsed.has_value();
                if (ok) value.integer = *parsed;
                break;
            }
            case Kind::Bool:
                // Only these two exact spellings count. "True" or "1" refuses the request and is
                // not read as false.
                ok = text == "true" || text == "false";
                value.boolean = text == "true";
                break;
        }
        if (!ok) {
            // Names the label, which comes from the table, and leaves out the value, because this
            // reason ends up in the log.
            why = std::string("unusable value of \"") + param.label + "\"";
            return std::nullopt;
        }
        values.push_back(std::move(value));
    }
    return values;
}

// The program's end has begun: a stop has been taken, its main loop has stopped (its own end), or
// the application's terminate step has started (a stopped scenario's, which still runs what waits
// on the main queue after it). A call then starts nothing: the end would wait for what it started.
bool programEnds() {
    return ProgramEnd::begun() || MainQueue::shared().stopped() || Application::shared().isTerminating();
}

}  // namespace

// The processor keeps no ownership: whoever sets the delegate must keep it alive, or calls for it
// do nothing. The lock is needed because handleUrl may read the pointer on another thread.
void MessageProcessor::setMessageDelegate(std::weak_ptr<messageDelegate> delegate) {
    std::lock_guard lock(mutex_);
    messageDelegate_ = std::move(delegate);
}

void MessageProcessor::setPaymentDelegate(std::weak_ptr<paymentDelegate> delegate) {
    std::lock_guard lock(mutex_);
    paymentDelegate_ = std::move(delegate);
}

// Null when no delegate was set or it has gone. The returned pointer keeps the delegate alive for
// as long as the caller holds it.
std::shared_ptr<messageDelegate> MessageProcessor::getMessageDelegate() const {
    std::lock_guard lock(mutex_);
    return messageDelegate_.lock();
}

std::shared_ptr<paymentDelegate> MessageProcessor::getPaymentDelegate() const {
    std::lock_guard lock(mutex_);
    return paymentDelegate_.lock();
}

// Returns true once a call has been accepted, which means run or queued, and not that a delegate
// was there to take it. Returns false for every refusal. The page serves only for the log lines
// and may be null.
bool MessageProcessor::handleUrl(const std::string& urlText, WebView* page) {
    // `cause` sums the line in the view: none of what the page chose, so that however many names
    // and labels a page makes up, it writes a line a second for each reason.
    auto tell = [page](LogLevel level, const std::string& cause, const std::string& text) {
        // Captures nothing, so the page can keep it with the line and use it after this method has
        // returned.
        PageLines::Writer writer = [](LogLevel lineLevel, const std::string& lineText) {
            Log::write(lineLevel, kBridgeTag, lineText);
        };
        // Without a page there is nothing to sum up repeated lines, so the line is cut to its
        // length limit and written directly.
        if (page) page->tellPageLine(PageLine{cause, level, text, false, std::move(writer), {}, true});
        else writer(level, cutText(text, ViewLines::kLineBytes));
    };
    std::string why;
    // Split before the check for the program's end, so that the refusal there can name the
    // operation. A URL that does not split is shown as "?".
    auto request = split(urlText, why);
    // Refused, and nothing more: the page stays as it is.
    if (programEnds()) {
        tell(LogLevel::Warning, "nothing called: the program ends",
             "nothing called for \"" + (request ? request->name : std::string("?")) + "\": the program ends");
        return false;
    }
    // Each step runs only if the one before it succeeded, and the failing step leaves its reason
    // in why. Empty values therefore stand for a failure of any of the three steps.
    const BridgeOperation* operation = request ? choose(*request, why) : nullptr;
    auto values = operation ? decode(*operation, *request, why) : std::nullopt;
    if (!values) {
        // Argument values may hold personal data: only the name and the reason are logged.
        const std::string reason = why.rfind("label \"", 0) == 0 ? "a label given twice" : why;
        // The summed cause must not vary with what the page sends. A why of "label "x" given
        // twice" becomes "a label given twice" there, while the line's text keeps the full reason.
        // The other reasons hold only fixed words and labels from the table.
        tell(LogLevel::Warning, "nothing called: " + reason,
             "nothing called for \"" + (request ? request->name : std::string("?")) + "\": " + why);
        return false;
    }
    // What the call may hold of the program (OperationHolds.h): its values' sizes, the calls of
    // it on their way.
    std::vector<size_t> sizes;
    // Sizes are in bytes after percent-decoding. They follow the map's alphabetical order of
    // labels, not the order of the operation's parameters.
    for (const auto& [label, value] : request->arguments) sizes.push_back(value.size());
    std::string past;
    std::shared_ptr<CallHold> hold;
    const bool fit = OperationHolds::valuesFit(operation->name, sizes, past);
    // A hold is asked for only when the sizes fit, so values that are too large take none. Either
    // refusal leaves hold null and is handled once below.
    if (fit) hold = OperationHolds::take(operation->name, past);
    if (!hold) {
        tell(LogLevel::Warning, std::string("nothing called: past its bound: ") + operation->name,
             std::string("nothing called for \"") + operation->name + "\": " + past);
        // An operation may have a refusal function, which gets the chance to react in place of the
        // call that is not made.
        if (auto refusal = OperationHolds::refusalOf(operation->name)) {
            OperationHolds::Arguments arguments;
            // Values that did not fit are not passed on: the refusal then gets an empty map. If
            // only the hold was refused, it gets all the decoded arguments.
            if (fit) arguments = request->arguments;
            // Handed to dispatchMain whichever thread this is, unlike the call below, which runs
            // directly when already on the main thread. The captures own their data because the
            // locals are gone by the time a queued refusal runs.
            dispatchMain([refusal = std::move(refusal), arguments = std::move(arguments)] { refusal(arguments); });
        }
        return false;
    }
    // Written before the call is made, with the operation's name alone and none of its arguments.
    tell(LogLevel::Info, std::string("calls ") + operation->name, std::string("calls ") + operation->name);

    std::weak_ptr<messageDelegate> message;
    std::weak_ptr<paymentDelegate> payment;
    {
        // The pointers are copied and the lock is given up before the call, so a delegate can set
        // or read the delegates from within its own operation without waiting on itself. A queued
        // call goes to the delegates set at this moment, even if they are replaced before it runs.
        std::lock_guard lock(mutex_);
        message = messageDelegate_;
        payment = paymentDelegate_;
    }
    // Owns all it needs for running later: the values are moved in, the hold is shared and the
    // operation points into the lasting table. The delegates stay weak, so a waiting call does not
    // keep them alive.
    auto call = [operation, values = std::move(*values), message, payment, hold] {
        // The call's work runs as the call's: what it starts takes its hold (CallHold::current()).
        Cause::Scope scope(Cause{Cause::current().site, hold});
        // Taken off the main thread before the end began, it comes to the main thread after.
        if (programEnds()) {
            // The URL was already accepted with true, so for a queued call this line is the only
            // sign that it was dropped.
            Log::write(LogLevel::Warning, kBridgeTag,
                       std::string("nothing called for \"") + operation->name + "\": the program ends");
            return;
        }
        // Locking gives a strong pointer that keeps the delegate alive throughout its operation.
        // If the delegate has gone, nothing is called and nothing is logged.
        if (operation->message) {
            if (auto delegate = message.lock()) operation->message(*delegate, values);
        } else if (auto delegate = payment.lock()) {
            operation->payment(*delegate, values);
        }
    };
    // On the main thread the operation has finished by the time handleUrl returns. From another
    // thread handleUrl returns without waiting for it, so the caller must not count on its effects
    // yet.
    if (isMainThread())
        call();
    else
        dispatchMain(std::move(call));
    return true;
}

}  // namespace platform
