/*
 * Turns the site's beacon, content and branch records into log text, and picks the part of a
 * multi-language name that suits the user. The print methods pass their record's text to Util::log
 * under the contents debug flag. For names, preferredLanguage reads the language from the user
 * defaults and localizedPart cuts out the matching piece, so a caller with many names can read the
 * language once and pass it in. Absent texts stay empty optionals throughout and become a
 * placeholder only in log output.
 */
#include "positioning/SdkCommon/SiteRecords.h"

#include "platform/foundation/UserDefaults.h"
#include "positioning/BaseUtil/Format.h"
#include "positioning/BaseUtil/Util.h"

namespace tavro {

std::string BeaconInfo::description() const {
    // The casts make each argument match its %ld or %lld, because int64_t is long on some
    // platforms and long long on others.
    return sformat(
        "[BeaconInfo] : uuid %s , major: %ld, minor: %ld, beaconName: %s, macAddr: %s, proximityRssi: %ld, ltt: %f, "
        "lng: %f, beaconNum: %lld, comNum: %ld, txPower: %ld, battery: %ld, beaconDesc: %s, floor: %s, lastDate: %f, "
        "modDate: %f, regDate: %f",
        textOrNull(uuid), static_cast<long>(major), static_cast<long>(minor), textOrNull(beaconName),
        textOrNull(macAddr), static_cast<long>(proximityRssi), ltt, lng, static_cast<long long>(beaconNum),
        static_cast<long>(comNum), static_cast<long>(txPower), static_cast<long>(battery), textOrNull(beaconDesc),
        textOrNull(floor), lastDate, modDate, regDate);
}
// The text is built on each call whatever the flag holds, since arguments are evaluated before
// Util::log runs.
void BeaconInfo::print() const { Util::log(Util::DEBUG_CONTENTS(), description()); }

std::string CodeAction::description() const {
    return sformat(
        "[CodeAction] : uuid %s , major: %ld, minor: %ld, codeNum: %ld, codeName: %s, codeType: %s, code: %s, refNum: "
        "%ld, _refType: %s, refSubType: %s, modDate: %f, regDate: %f",
        textOrNull(uuid), static_cast<long>(major), static_cast<long>(minor), static_cast<long>(codeNum),
        textOrNull(codeName), textOrNull(codeType), textOrNull(code), static_cast<long>(refNum), textOrNull(refType),
        textOrNull(refSubType), modDate, regDate);
}
void CodeAction::print() const { Util::log(Util::DEBUG_CONTENTS(), description()); }

std::string ContentsMappingInfo::description() const {
    return sformat("[ContentsMappingInfo] : uuid %s , major: %ld, minor: %ld, conNum: %ld, evtNum: %ld",
                   textOrNull(uuid), static_cast<long>(major), static_cast<long>(minor), static_cast<long>(conNum),
                   static_cast<long>(evtNum));
}
void ContentsMappingInfo::print() const { Util::log(Util::DEBUG_CONTENTS(), description()); }

std::string ContentInfo::toString() const {
    std::string s = "\n     ContentInfo --------------\n";
    // The three helpers append to s by reference, so the order of the calls below is the order of
    // the printed lines.
    auto num = [&](const char* label, int64_t v) { s += sformat("  %s : %ld \n", label, static_cast<long>(v)); };
    auto txt = [&](const char* label, const Text& v) { s += sformat("  %s : %s \n", label, textOrNull(v)); };
    auto dbl = [&](const char* label, double v) { s += sformat("  %s : %f \n", label, v); };
    num("_comNum", comNum);
    num("_conNum", conNum);
    txt("_conType", conType);
    txt("_conName", conName);
    txt("_userID", userID);
    num("_acNum", acNum);
    num("_eventNum", eventNum);
    txt("_expFlag", expFlag);
    num("_rssi", rssi);
    txt("_conDesc", conDesc);
    dbl("sDate", sDate);
    dbl("eDate", eDate);
    dbl("modDate", modDate);
    dbl("regDate", regDate);
    txt("imgURL1", imgURL1);
    txt("imgURL2", imgURL2);
    txt("imgURL3", imgURL3);
    txt("imgURL4", imgURL4);
    txt("imgURL5", imgURL5);
    txt("imgPath1", imgPath1);
    txt("imgPath2", imgPath2);
    txt("imgPath3", imgPath3);
    txt("imgPath4", imgPath4);
    txt("imgPath5", imgPath5);
    txt("text1", text1);
    txt("text2", text2);
    txt("text3", text3);
    txt("url1", url1);
    txt("url2", url2);
    txt("url3", url3);
    txt("soundURL1", soundURL1);
    txt("soundURL2", soundURL2);
    txt("soundURL3", soundURL3);
    txt("acName", acName);
    return s;
}
void ContentInfo::print() const { Util::log(Util::DEBUG_CONTENTS(), toString()); }

std::string StatusInfo::getDesc() const {
    switch (statusType) {
        case 1: return "NONE";
        case 2: return "NODE_LOADED";
        case 3: return "CONTENTS_LOADED";
        default: return "";
    }
}

TavroBranchInfo::TavroBranchInfo(Text branchId, Text branchName, Text uuid, double lat, double lng,
                                 const platform::Json& dfFloor)
    : TavroBranchInfo(std::move(branchId), std::move(branchName), std::move(uuid), lat, lng) {
    // Null or text leaves defaultFloor empty, which toString shows as "(null)".
    if (dfFloor.is_number()) defaultFloor = dfFloor;
}

std::string TavroBranchInfo::toString() const {
    std::string floor = defaultFloor ? platform::json::compact(*defaultFloor) : "(null)";
    return sformat("[ branchId: %s, branchName: %s, uuid: %s, ( %f, %f), {%s} ]", textOrNull(branchId),
                   textOrNull(branchName), textOrNull(uuid), centerLat, centerLng, floor.c_str());
}

std::optional<std::string> preferredLanguage() {
    auto languages = platform::UserDefaults::standard().array("AppleLanguages");
    // The checks go from missing list to empty list to wrong type, so the get below can't throw on
    // an entry that isn't a string.
    if (!languages || languages->empty() || !(*languages)[0].is_string()) return std::nullopt;
    std::string language = (*languages)[0].get<std::string>();
    // Without a "-", find gives npos and substr keeps the whole text: "en" stays "en", while
    // "zh-Hant-TW" becomes "zh".
    language = language.substr(0, language.find('-'));
    if (Util::DEBUG_LOG()) Util::log("currentLanguage : (" + language + ")");
    return language;
}

Text localizedPart(const Text& name, const std::optional<std::string>& language) {
    if (!name || !language) return std::nullopt;
    std::string tag = *language + ":";
    size_t at = name->find(tag);
    // A name without this language's tag comes back whole, so plain untagged names still have
    // something to show.
    if (at == std::string::npos) return name;
    size_t start = at + tag.size();
    size_t end = name->find(',', start);
    // A part ends at the next comma or at the end of the name. In "de:Halle,en:Main Hall", "de"
    // starts at 3 and stops at the comma at 8, giving "Halle"; "en" starts at 12, finds no comma
    // and takes the rest.
    return name->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Text localizedPart(const Text& name) {
    // Checked here as well, so that an absent name costs no read of the user defaults.
    if (!name) return std::nullopt;
    return localizedPart(name, preferredLanguage());
}

Text BranchInfo::getLocalPositionName() const {
    Text part = localizedPart(name);
    // The placeholder goes only into the log; the caller still gets the empty optional.
    Util::log("BranchInfo.getLocalPositionName: (" + part.value_or("(null)") + ")");
    return part;
}

}  // namespace tavro
