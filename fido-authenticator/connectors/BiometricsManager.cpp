/*
 * Connects the authenticator connectors to the biometric engine's modules and keeps encrypted
 * copies of enrolled templates on disk. A named operation enters through the operator, which hands
 * it to the one manager; the manager finds the module for the biometric type and passes it a
 * request object as callback. The engine's result travels back through that request and a pending
 * operation to the connector's delegate, at most once. The module map is shared and guarded by a
 * mutex, and it is empty until an initialize has succeeded.
 */
#include "fido-authenticator/connectors/BiometricsManager.h"

#include <algorithm>
#include <cstdio>

#include "fido-authenticator/securestore/CSSecureStorage.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

namespace fidoasm {

namespace biometrics = platform::biometrics;
using platform::Json;

namespace {

const char* const kBiometricsManagerTag = "BiometricsManager";
const char* const kFileSuffix = ".datt";
// Each of these gets its own instance of the same engine class. The second face type is kept apart
// because it has its own class, which need not be loaded.
const std::vector<std::string> kEngineTypes{"face", "voice", "faceandvoice"};
const char* const kSecondFaceType = "facevesk";
// One AES block, the length CBC needs for its initialization vector. It is also the offset at
// which the ciphertext starts in a template file.
constexpr size_t kIvLength = 16;

// Gives "" for a missing key, a value that is not a string, and an input that is not an object, so
// callers cannot tell absent from empty.
std::string textField(const Json& extra, const char* key) {
    auto it = extra.is_object() ? extra.find(key) : extra.end();
    return it != extra.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void logResult(const char* format, uint16_t result) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(result));
    platform::logInfo(kBiometricsManagerTag, text);
}

// The engine's enrolment callback for one request.
class EnrollmentRequest : public biometrics::EnrollmentCallback {
public:
    explicit EnrollmentRequest(std::shared_ptr<BiometricsEnrollmentDelegate> delegate) : delegate_(std::move(delegate)) {}
    // Runs when the engine is done. On result 1 the template file is written before the delegate
    // is told, so the attempt to store it is over by the time the connector continues. A problem
    // with the file is logged and leaves the reported result as it is.
    void enrollmentFinished(uint16_t result, std::shared_ptr<biometrics::EngineTemplate> enrolled,
                            const std::string& uniqueId) override {
        if (result == 1) {
            if (enrolled) {
                if (!BiometricsManager::writeTemplateFile(ObjectToArchvieExtractor::initWithBiometricsData(*enrolled)))
                    platform::logError(kBiometricsManagerTag, "The template file was not written.");
            } else {
                platform::logError(kBiometricsManagerTag, "The face enrolled data is nil.");
            }
        }
        // Emptying the member first makes a repeated callback find no delegate and only log. The
        // local pointer keeps the delegate alive for the length of the call.
        auto delegate = std::exchange(delegate_, nullptr);
        if (delegate) delegate->didFinishEnrollment(result, uniqueId);
        else platform::logError(kBiometricsManagerTag, "Enrollment Delegate is invalid.");
    }

private:
    std::shared_ptr<BiometricsEnrollmentDelegate> delegate_;
};

// The engine's verification callback for one request.
class VerificationRequest : public biometrics::VerificationCallback {
public:
    explicit VerificationRequest(std::shared_ptr<BiometricsVerificationDelegate> delegate)
        : delegate_(std::move(delegate)) {}
    // Hands over the delegate in the same one-time way as the enrolment request. Nothing is
    // written to disk for a verification.
    void verificationFinished(uint16_t result, double score, const std::string& uniqueId) override {
        auto delegate = std::exchange(delegate_, nullptr);
        if (delegate) delegate->didFinishVerification(result, score, uniqueId);
        else platform::logError(kBiometricsManagerTag, "Verification Delegate is invalid.");
        logResult("########## Operation verification result: %d", result);
    }
    void verificationWillStart() override { platform::logInfo(kBiometricsManagerTag, "########## Opertaion verification ready."); }

private:
    std::shared_ptr<BiometricsVerificationDelegate> delegate_;
};

}  // namespace

// ---- archivable template -------------------------------------------------------------------

ObjectToArchvieExtractor ObjectToArchvieExtractor::initWithBiometricsData(const biometrics::EngineTemplate& data) {
    ObjectToArchvieExtractor object;
    object.templateData = data.templateData;
    object.type = data.type;
    object.provider = data.provider;
    object.uniqueId = data.uniqueId;
    return object;
}

std::shared_ptr<biometrics::EngineTemplate> ObjectToArchvieExtractor::getBiometricsData() const {
    auto data = std::make_shared<biometrics::EngineTemplate>();
    data->templateData = templateData;
    data->type = type;
    data->provider = provider;
    data->uniqueId = uniqueId;
    return data;
}

// The four names must match those initWithCoder looks up: after renaming one, files already
// written would load with that field empty. The template is stored as JSON binary, the only form
// the reader accepts for it.
Json ObjectToArchvieExtractor::encodeWithCoder() const {
    return Json{{"biometricsDataTemplate", Json::binary(templateData)},
                {"biometricsDataType", type},
                {"biometricsDataProvider", provider},
                {"biometricsDataUniqueId", uniqueId}};
}

// Only a value that is not an object is refused; a missing or mistyped field is left empty. A file
// without its type then loads with type "", which matches no type flushEngine can be working on.
std::optional<ObjectToArchvieExtractor> ObjectToArchvieExtractor::initWithCoder(const Json& coded) {
    if (!coded.is_object()) return std::nullopt;
    ObjectToArchvieExtractor object;
    auto data = coded.find("biometricsDataTemplate");
    if (data != coded.end() && data->is_binary()) object.templateData = Bytes(data->get_binary().begin(), data->get_binary().end());
    object.type = textField(coded, "biometricsDataType");
    object.provider = textField(coded, "biometricsDataProvider");
    object.uniqueId = textField(coded, "biometricsDataUniqueId");
    return object;
}

// ---- the manager ---------------------------------------------------------------------------

BiometricsManager& BiometricsManager::getInstance() {
    // Allocated once and never deleted, so the reference stays usable even while other statics are
    // destroyed at exit.
    static BiometricsManager* manager = new BiometricsManager();
    return *manager;
}

// Succeeds when at least one module starts. The new map is built aside and put in place at the
// end, so other threads see either the old set or the complete new one, and a run in which nothing
// starts leaves the earlier modules in use.
bool BiometricsManager::initialize() {
    std::map<std::string, std::shared_ptr<biometrics::EngineModule>> modules;
    bool ok = false;
    for (const std::string& type : kEngineTypes) {
        if (auto created = biometrics::createModule(biometrics::kEngineModuleClass)) {
            modules[type] = created;
            // The call stands left of the || on purpose of order: the other way round, the first
            // success would short-circuit and later modules would never be initialized.
            ok = created->initialize() || ok;
        }
    }
    if (biometrics::isClassLoaded(biometrics::kSecondFaceModuleClass)) {
        if (auto created = biometrics::createModule(biometrics::kSecondFaceModuleClass)) {
            modules[kSecondFaceType] = created;
            ok = created->initialize() || ok;
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "########## initialize returns: %d", ok ? 1 : 0);
    platform::logInfo(kBiometricsManagerTag, text);
    if (!ok) return false;
    // Held only for the swap, so lookups on other threads do not wait for the engine to start.
    std::lock_guard<std::mutex> lock(mutex_);
    biometricsModules_ = std::move(modules);
    return true;
}

// Returns a shared pointer, so a caller's module survives a later initialize that replaces the
// map, and the engine is called without the lock held.
std::shared_ptr<biometrics::EngineModule> BiometricsManager::module(const std::string& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = biometricsModules_.find(type);
    return it == biometricsModules_.end() ? nullptr : it->second;
}

// The same four inputs always give the same id. A 32-byte digest makes 44 base64 characters, the
// last being "=", which is kept; only "/" and "+" are replaced.
std::string BiometricsManager::uniqueIdFor(const std::string& appId, const std::string& userName,
                                           const std::string& keyId, const std::string& type) {
    std::string text = platform::base64Encode(platform::crypto::sha256(platform::bytesOf(appId + userName + keyId + type)));
    std::replace(text.begin(), text.end(), '/', '_');
    std::replace(text.begin(), text.end(), '+', '-');
    return text;
}

// The request always carries all five keys, with "" for fields the caller left out. If the type
// has no module, the answer is false and the delegate is dropped without being called.
bool BiometricsManager::enroll(const std::string& type, const Json& extra,
                               std::shared_ptr<BiometricsEnrollmentDelegate> delegate) {
    const std::string appId = textField(extra, "appId");
    const std::string userName = textField(extra, "userName");
    const std::string keyId = textField(extra, "keyId");
    const Json request{{"UID", uniqueIdFor(appId, userName, keyId, type)},
                       {"appId", appId},
                       {"keyId", keyId},
                       {"userName", userName},
                       {"type", type}};
    auto engine = module(type);
    if (!engine) return false;
    return engine->enroll(type, std::make_shared<EnrollmentRequest>(std::move(delegate)), request);
}

// Unlike an enrolment, the request names no user and no UID: the engine gets AppID, key id and
// type, and reports the unique id itself.
bool BiometricsManager::verify(const std::string& type, const Json& extra,
                               std::shared_ptr<BiometricsVerificationDelegate> delegate) {
    auto engine = module(type);
    const Json request{{"appId", textField(extra, "appId")}, {"keyId", textField(extra, "keyId")}, {"type", type}};
    if (!engine) return false;
    return engine->verify(type, std::make_shared<VerificationRequest>(std::move(delegate)), request);
}

bool BiometricsManager::flushEngine(const std::string& type, const Json& extra) {
    auto engine = module(type);
    if (!engine) return false;
    // The templates the deletion takes away are those listed before and not after it.
    const std::vector<std::string> before = engine->enrolledUniqueIds(type);
    const bool deleted = engine->deleteEnrollment(type, extra);
    const std::vector<std::string> after = engine->enrolledUniqueIds(type);
    // With ids a and b listed before and only b after, a is left in the set, and just the files of
    // a are removed. Ids that remain enrolled keep their files.
    std::set<std::string> gone(before.begin(), before.end());
    for (const std::string& id : after) gone.erase(id);
    // Finding the right files means decrypting each one, since the random file name says nothing
    // about its content; this is skipped when no id has gone.
    if (!gone.empty()) {
        for (const std::string& path : templateFiles()) {
            auto object = readTemplateFile(path);
            // Type and id must both match. A file that cannot be read or decrypted stays where it
            // is.
            if (object && object->type == type && gone.count(object->uniqueId)) platform::fs::removeItem(path);
        }
    }
    // The engine's own answer; the file cleanup has no influence on it.
    return deleted;
}

bool BiometricsManager::hasEnrolled(const std::string& type) {
    auto engine = module(type);
    return engine && !engine->enrolledUniqueIds(type).empty();
}

bool BiometricsManager::isInitialized(const std::string& type) { return module(type) != nullptr; }

// The length counts characters, not bytes. 32 random bytes give 43 base64url characters, so up to
// 32 can always be cut off; a length of 16 carries 16 x 6 = 96 random bits.
std::optional<std::string> BiometricsManager::generateRandomNumber(uint8_t length) {
    if (length > 32) {
        platform::logError(kBiometricsManagerTag, "The size larger than 32 bytes is unsupported.");
        return std::nullopt;
    }
    return platform::base64UrlEncode(platform::crypto::randomBytes(32)).substr(0, length);
}

// ---- template files ------------------------------------------------------------------------

std::vector<std::string> BiometricsManager::templateFiles() {
    const std::string folder = platform::ApplicationHome::documentsPath();
    std::vector<std::string> paths;
    for (const std::string& name : platform::fs::listDirectory(folder)) {
        // 16 random characters plus the 5 of the suffix, the shape writeTemplateFile gives its
        // names. Other files in the documents folder are passed over.
        if (name.size() == 16 + 5 && name.ends_with(kFileSuffix)) paths.push_back(platform::fs::joinPath(folder, name));
    }
    return paths;
}

// Each call makes a new file under a fresh random name, with no search for an earlier one of the
// same id. Without the token key nothing is written and the result is false.
bool BiometricsManager::writeTemplateFile(const ObjectToArchvieExtractor& object) {
    auto key = CSSecureStorage::getTokenKey();
    if (!key) return false;
    const Bytes archive = platform::KeyedArchiver::archivedData(ObjectToArchvieExtractor::kTypeName, object.encodeWithCoder());
    Bytes content = platform::crypto::randomBytes(kIvLength);
    // At this point content holds just the random IV. The ciphertext is appended after it, so the
    // file carries the IV needed to read it back.
    auto sealed = platform::crypto::aesCbcEncrypt(*key, content, archive);
    if (!sealed) return false;
    content.insert(content.end(), sealed->begin(), sealed->end());
    auto name = generateRandomNumber(16);
    if (!name) return false;
    const std::string folder = platform::ApplicationHome::documentsPath();
    platform::fs::createDirectory(folder, true);
    return platform::fs::writeFileAtomic(platform::fs::joinPath(folder, *name + kFileSuffix), content);
}

std::optional<ObjectToArchvieExtractor> BiometricsManager::readTemplateFile(const std::string& path) {
    auto content = platform::fs::readFile(path);
    auto key = CSSecureStorage::getTokenKey();
    // A file of 16 bytes or fewer has no ciphertext after its IV. As with every other failure
    // here, the caller gets nullopt and cannot tell the causes apart.
    if (!content || !key || content->size() <= kIvLength) return std::nullopt;
    const Bytes iv(content->begin(), content->begin() + kIvLength);
    auto archive = platform::crypto::aesCbcDecrypt(*key, iv, Bytes(content->begin() + kIvLength, content->end()));
    if (!archive) return std::nullopt;
    auto coded = platform::KeyedArchiver::unarchive(*archive, ObjectToArchvieExtractor::kTypeName);
    if (!coded) return std::nullopt;
    return ObjectToArchvieExtractor::initWithCoder(*coded);
}

// ---- the operator --------------------------------------------------------------------------

namespace {

// One enrolment or verification under way, with the connector that asked for it.
class PendingOperation : public BiometricsEnrollmentDelegate, public BiometricsVerificationDelegate {
public:
    explicit PendingOperation(std::shared_ptr<OperationDelegate> delegate) : delegate_(std::move(delegate)) {}
    void didFinishEnrollment(uint16_t result, const std::string& uid) override {
        finish(result, uid);
        logResult("########## Operation enrollment result: %d", result);
    }
    // The score is dropped here; the connector learns only the result code and the id.
    void didFinishVerification(uint16_t result, double, const std::string& uid) override {
        finish(result, uid);
        logResult("########## Operation verification result: %d", result);
    }

private:
    // Delivers once: the delegate is taken out first, and a later call returns silently. The id
    // list is given only for result 1 with an id, so result 1 with "abc" yields a list of "abc",
    // while an empty id or another result yields nullopt.
    void finish(uint16_t result, const std::string& uid) {
        auto delegate = std::exchange(delegate_, nullptr);
        if (!delegate) return;
        std::optional<std::vector<std::string>> list;
        if (result == 1 && !uid.empty()) list = std::vector<std::string>{uid};
        delegate->onOperationFinished(result, list);
    }
    std::shared_ptr<OperationDelegate> delegate_;
};

bool knownType(const std::string& type) {
    return type == kSecondFaceType || std::find(kEngineTypes.begin(), kEngineTypes.end(), type) != kEngineTypes.end();
}

}  // namespace

// Starts the modules anew for each operator, replacing the shared map on success. The type only
// decides whether an operator is returned; it is not stored, and operate is given its own.
std::shared_ptr<BiometricsOperator> BiometricsOperator::initWithType(const std::string& type) {
    BiometricsManager& manager = BiometricsManager::getInstance();
    if (!manager.initialize()) {
        platform::logError(kBiometricsManagerTag, "########## BiometricsManager initiailize failed");
        return nullptr;
    }
    return manager.isInitialized(type) ? std::make_shared<BiometricsOperator>() : nullptr;
}

// Deletion finishes inside the call, and its bool is the whole answer: the delegate is not used.
// The other two operations report through the delegate. An unknown type or operation gives false
// without calling it.
bool BiometricsOperator::operate(const std::string& operation, const std::string& type, const std::string& /*vendor*/,
                                 const Json& extra, std::shared_ptr<OperationDelegate> delegate) {
    if (!knownType(type)) return false;
    BiometricsManager& manager = BiometricsManager::getInstance();
    if (operation == "delete_template") return manager.flushEngine(type, extra);
    // One object serves as either delegate, and the engine's request shares ownership of it, so it
    // outlives this call while the request is held.
    auto pending = std::make_shared<PendingOperation>(std::move(delegate));
    if (operation == "enroll_for_register") return manager.enroll(type, extra, pending);
    if (operation == "verify_for_authenticate") return manager.verify(type, extra, pending);
    return false;
}

}  // namespace fidoasm
