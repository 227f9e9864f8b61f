// Hand-offs of the page to partner apps: health screening, prescriptions read from QR
// codes, and documents sent by mobile fax. None answers the page; a missing partner app
// leads to its store page. Console lines name what happened, never the patient's data.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/AppLog.h"
#include "app/Operations/FaxDocuments.h"
#include "app/Operations/PartnerSettings.h"
#include "app/VelmoraViewController.h"
#include "platform/coreimage/QrDetector.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/CallHold.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace app {
namespace {

constexpr const char kFaxFolder[] = "zuridivavid_description";

// A value of the page's dictionary as text: missing is empty, a number its decimal text.
std::string textValue(const platform::Json& dictionary, const char* key) {
    if (!dictionary.is_object()) return "";
    auto found = dictionary.find(key);
    if (found == dictionary.end() || found->is_null()) return "";
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number() || found->is_boolean()) return platform::json::compact(*found);
    return "";
}

void openOrStore(const std::string& link, const std::string& storeLink) {
    auto& application = platform::Application::shared();
    application.open(application.canOpenURL(link) ? link : storeLink);
}

// The message of the last QR code in a data-URL image; empty when none is found.
std::string qrMessage(const std::string& dataUrl) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= dataUrl.size()) {
        size_t comma = dataUrl.find(',', start);
        if (comma == std::string::npos) comma = dataUrl.size();
        if (comma > start) pieces.push_back(dataUrl.substr(start, comma - start));
        start = comma + 1;
    }
    if (pieces.size() < 2) return "";
    auto bytes = platform::base64Decode(pieces[1], true);
    if (!bytes) return "";
    auto messages = platform::QrDetector::detect(*bytes);
    if (!messages || messages->empty()) return "";
    return messages->back();
}

}  // namespace

void VelmoraViewController::prescriptionWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "prescription(infoDic:)", hidden(infoDic));
    const std::string countText = textValue(infoDic, "presCount");
    int64_t count = 0;
    auto [end, error] = std::from_chars(countText.data(), countText.data() + countText.size(), count);
    if (countText.empty() || error != std::errc() || end != countText.data() + countText.size()) return;

    platform::Json entries = platform::Json::array();
    const platform::Json* data = nullptr;
    if (infoDic.is_object()) {
        auto found = infoDic.find("presData");
        if (found != infoDic.end() && found->is_array()) data = &*found;
    }
    // Never past the images the page sent, whatever count it gives.
    const int64_t available = data ? static_cast<int64_t>(data->size()) : 0;
    for (int64_t i = 0; i < std::min(count, available); ++i) {
        const platform::Json& element = (*data)[static_cast<size_t>(i)];
        const std::string message = qrMessage(textValue(element, "qr"));
        // Text that is not code page 949 read as Latin-1 (a QR code written in UTF-8)
        // goes on as the detector read it.
        const std::string converted = EucKrEncoder::convertEucKrString(message).value_or(message);
        APP_PRINT("encoding>> %zu bytes", converted.size());
        entries.push_back(platform::Json{{"data", converted}, {"department", textValue(element, "department")}});
    }
    platform::Json handOff{{"header", textValue(infoDic, "header")},
                           {"version", textValue(infoDic, "version")},
                           {"partner_div", textValue(infoDic, "partnerDiv")},
                           {"partner_code", textValue(infoDic, "partnerCode")},
                           {"is_self", textValue(infoDic, "isSelf")},
                           {"prs_count", countText},
                           {"prs_data", entries}};
    const std::string link =
        partner::prescriptionPrefix() + platform::percentEncode(platform::json::pretty(handOff), platform::CharSet::LegacyUrl);
    APP_PRINT("%s (%zu entries)", partner::prescriptionPrefix().c_str(), entries.size());
    openOrStore(link, partner::prescriptionStoreLink());
}

void VelmoraViewController::healthScreeningWithInfoDic(const platform::Json& infoDic) {
    APP_LOG(logger, "healthScreening(infoDic:)", hidden(infoDic));
    const std::string link = partner::healthScreeningPrefix() +
                             platform::percentEncode(platform::json::pretty(infoDic), platform::CharSet::UrlHostAllowed);
    openOrStore(link, partner::healthScreeningStoreLink());
}

void VelmoraViewController::fileDownAndSendFaxWithParams(const platform::Json& params) {
    APP_LOG(logger, "fileDownAndSendFax(params:)", hidden(params));
    const std::string filePath = textValue(params, "filePath");
    const std::string fileName = textValue(params, "fileName");
    if (filePath.empty() || fileName.empty()) return;
    // The page names a file that must stay one plain name inside the fax folder.
    if (!platform::fs::isPlainFileName(fileName)) {
        APP_PRINT("Error: file name refused");
        return;
    }
    auto url = platform::Url::parse(filePath);
    if (!url) {
        APP_PRINT("Error: cannot create URL");
        return;
    }
    if (url->scheme != "http" && url->scheme != "https") {
        APP_PRINT("Error: only http and https documents are fetched");
        return;
    }

    platform::HttpRequest request;
    request.url = filePath;
    request.timeoutSeconds = 60;
    request.maxBodyBytes = fax::kDocumentMaxBytes;
    // The page's call is on its way until its hand-off ends, however it ends: its hold goes with
    // the download, the link's making and the hand-off. The download ends by the call's deadline
    // (HttpSession), and the program's end cancels it.
    auto call = platform::CallHold::current();
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    auto download = platform::HttpSession::shared().dataTask(request, [weakSelf, params, fileName, call](
                                                                           const platform::HttpResponse& response) {
        // On the session's own thread: the folder and the file are written here.
        if (response.errorCode == platform::HttpError::kDataLengthExceedsMaximum) {
            APP_PRINT("Error!! a fax document is at most %zu bytes", fax::kDocumentMaxBytes);
            return;
        }
        if (!response.ok() || response.status < 200 || response.status > 299) {
            APP_PRINT("Error!!");
            return;
        }
        if (response.body.empty()) {
            APP_PRINT("Error: data empty!!");
            return;
        }
        const std::string folder = platform::ApplicationHome::documentsPath() + "/" + kFaxFolder;
        if (!platform::fs::createDirectory(folder, false)) APP_PRINT("Error creating directory: %s", folder.c_str());
        const std::string path = folder + "/" + fileName;
        if (!platform::fs::writeFileAtomic(path, response.body)) {
            APP_PRINT("Error Writing File : %s", path.c_str());
            return;
        }
        fax::keepLatestDocuments(folder, fileName);
        APP_PRINT("writePath : file://%s", path.c_str());
        platform::Json withFile = params;
        withFile["localFilePath"] = "file://" + path;
        platform::dispatchMain([weakSelf, withFile, call] {
            if (auto self = weakSelf.lock()) self->sendFax(withFile, call);
        });
    });
    if (call) {
        call->setEnd([task = std::weak_ptr<platform::HttpTask>(download)] {
            if (auto running = task.lock()) running->cancel();
        });
    }
}

void VelmoraViewController::sendFax(const platform::Json& params, std::shared_ptr<platform::CallHold> call) {
    if (!refreshFlag && loadingIndicator) {
        loadingIndicator->setHidden(false);
        loadingIndicator->startAnimating();
    }
    const std::string toNumber = textValue(params, "toNumber");
    const std::string fileName = textValue(params, "fileName");
    const std::string customerCode = textValue(params, "customerCode");
    std::string localPath = textValue(params, "localFilePath");
    if (localPath.rfind("file://", 0) == 0) localPath = localPath.substr(7);
    // Reading the document and encoding it into the link take time of its size: off the main
    // thread, which only opens the link.
    std::weak_ptr<VelmoraViewController> weakSelf = selfPointer();
    platform::DispatchQueue::global().async([weakSelf, call, prefix = partner::faxPrefix(), toNumber, fileName,
                                             customerCode, localPath] {
        std::optional<fax::Link> link;
        if (auto contents = platform::fs::readFile(localPath))
            link = fax::makeLink(prefix, toNumber, fileName, customerCode, *contents);
        platform::dispatchMain([weakSelf, call, link = std::move(link)]() mutable {
            if (auto self = weakSelf.lock()) self->openFaxLink(std::move(link));
        });
    });
}

void VelmoraViewController::openFaxLink(std::optional<fax::Link> made) {
    auto endHandOff = [this] {
        if (loadingIndicator) {
            loadingIndicator->stopAnimating();
            loadingIndicator->setHidden(true);
        }
        refreshFlag = false;
    };
    if (!made) {
        APP_PRINT("파일을 읽을 수 없습니다.");
        endHandOff();
        return;
    }
    const std::string link = std::move(made->text);
    // The link carries the number and the document: only its size is printed.
    APP_PRINT("SendFax URL: %s (%zu bytes)", partner::faxPrefix().c_str(), link.size());
    if (!made->formsUrl) {
        APP_PRINT("모바일팩스 호출 정보 생성 실패 (구문 오류 or 파일 크기 ?\?\?)");
        endHandOff();
        return;
    }
    auto& application = platform::Application::shared();
    const bool modern = platform::Device::current().systemVersionAtLeast("10.0");
    if (application.canOpenURL(link)) {
        endHandOff();
        if (modern) {
            application.open(link, platform::Json::object(),
                             [](bool success) { APP_PRINT("호출 결과 = %s", success ? "성공" : "실패"); });
        } else if (application.canOpenURL(link)) {
            application.openURL(link);
        }
        return;
    }
    endHandOff();
    auto alert = platform::AlertController::make("모바일팩스 설치가 필요합니다.\nApple Store로 이동합니다.", std::nullopt);
    alert->addAction(platform::AlertAction::make("아니오", platform::AlertAction::Style::Cancel));
    alert->addAction(platform::AlertAction::make("예", platform::AlertAction::Style::Default, [modern](platform::AlertAction&) {
        auto& app = platform::Application::shared();
        const std::string store = partner::faxStoreLink();
        if (!app.canOpenURL(store)) return;
        if (modern)
            app.open(store);
        else
            app.openURL(store);
    }));
    present(alert, true);
}

}  // namespace app
