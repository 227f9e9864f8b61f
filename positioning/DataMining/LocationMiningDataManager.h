#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Reachability.h"
#include "positioning/BaseUtil/Pos.h"
#include "positioning/DataMining/MiningDataSender.h"
#include "positioning/DataMining/MiningDataState.h"
#include "positioning/Engine/PositionRecorder.h"

namespace tavro {

// Location data mining for one site: positions are appended to small text files in
// Documents ("<site UUID>_mining_data_yyyy.MM.dd.HH.mm.ss.txt", each record followed by ","),
// a file past DATA_MINING_MAX_FILE_LEN bytes is closed as one JSON document, zipped
// (".zip") and queued for upload as a multipart POST to DATA_MINING_UPLOAD_URL_1, under the
// network policy DATA_MINING_NETWORK_TYPE (1 and 2: uploads start on Wi-Fi, 3: on any
// network). The list of files survives restarts in the user defaults. Main thread only.
class LocationMiningDataManager : public MiningDataSenderDelegate,
                                  public DeliveredPositionRecorder,
                                  public std::enable_shared_from_this<LocationMiningDataManager> {
public:
    // --- Process-wide settings ---
    static bool DATA_MINING_ENABLE();
    static void setDATA_MINING_ENABLE(bool enabled);
    static std::string DATA_MINING_USER_ID();
    static bool setDATA_MINING_USER_ID(const std::optional<std::string>& userId);  // none refused
    static int64_t DATA_MINING_MAX_FILE_LEN();
    static void setDATA_MINING_MAX_FILE_LEN(int64_t bytes);
    static int64_t DATA_MINING_MAX_NUM_OF_FILE();
    static void setDATA_MINING_MAX_NUM_OF_FILE(int64_t count);
    static std::string DATA_MINING_UPLOAD_URL_1();
    static void setDATA_MINING_UPLOAD_URL_1(const std::optional<std::string>& url);  // none ignored
    static std::string DATA_MINING_UPLOAD_URL_2();
    static void setDATA_MINING_UPLOAD_URL_2(const std::optional<std::string>& url);
    static double DATA_MINING_MIN_DISTANCE();
    static void setDATA_MINING_MIN_DISTANCE(double metres);
    static int64_t DATA_MINING_MIN_TERM();
    static void setDATA_MINING_MIN_TERM(int64_t milliseconds);
    static int DATA_MINING_NETWORK_TYPE();
    static void setDATA_MINING_NETWORK_TYPE(int type);  // 1, 2 or 3; anything else ignored
    // Every setting back to its start value.
    static void resetSettingsForTesting();

    static constexpr uint64_t kMinFreeBytes = 1073741824;  // records stop at 1 GiB free or less
    static constexpr int64_t NET_NONE = 0;
    static constexpr int64_t NET_WIFI = 1;
    static constexpr int64_t NET_CELLULAR = 2;

    // --- The shared instance ---
    // Finalises an existing instance first; the new one finishes its setup on the main queue.
    // The shared instance is the engine's recorder of delivered positions while it lasts.
    static std::shared_ptr<LocationMiningDataManager> initInstanceWithPresenceUUID(const std::string& uuid);
    // None with an error log when there is no instance.
    static std::shared_ptr<LocationMiningDataManager> sharedInstance();
    // The instance, if any, without a log (what the engine asks with each position).
    static std::shared_ptr<LocationMiningDataManager> existingInstance();
    static void finalizeSharedInstance();

    ~LocationMiningDataManager() override;

    void onLocationChanged(int64_t floor, const std::optional<Pos>& pos) override;
    bool checkUploadFileDatasAndDoIfNeed();
    void checkNetworkStatus();

    void onDataSentSuccess(const std::string& fileName) override;
    void onDataSentFailed(const std::string& fileName, int64_t failReason) override;

    // --- Files in Documents ---
    static std::string getDocumentDirPath();
    static std::string makeFullPathWithFileName(const std::string& name);
    static std::string getFullPathWithFileName(const std::string& name) { return makeFullPathWithFileName(name); }
    static uint64_t sizeOfFile(const std::string& name);
    // True when it created an empty file; false when one exists or none can be made.
    static bool createNewFileWithName(const std::string& name);
    static bool removeMiningDataTxtFile(const std::string& name);
    static bool removeMiningDataZipFile(const std::string& name);
    static bool removeMiningDataTxtFileAndZip(const std::string& name);

    // --- State, for the host and tests ---
    const std::string& currentPresenceUUID() const { return currentPresenceUUID_; }
    bool isReady() const { return miningDataStateManager_ != nullptr; }
    const MiningDataStateManager* miningDataStateManager() const { return miningDataStateManager_.get(); }
    std::shared_ptr<MiningDataSender> miningDataSender() const { return miningDataSender_; }
    int64_t currentNetType() const { return currentNetType_; }
    double lastSentTime() const { return lastSentTime_; }
    Pos lastPos() const { return lastPos_; }

    // The closed form of a record file's text: the header, the records without the last
    // ",", and "]}". Header values are written as JSON strings.
    static std::string closedDocument(const std::string& recordText, const std::string& uuid,
                                      const std::string& deviceId);

private:
    explicit LocationMiningDataManager(std::string uuid);
    void initMember();
    void finalizeInstance();
    void writeLocationMiningDataToFile(const MiningDataRecordObject& record);
    bool checkStarageAndRemoveOldDatasIfNeed();
    std::optional<std::string> getMiningObjectName();
    bool convertTargetFileToJsonFormat(const std::string& name);
    std::optional<std::string> createMiningObjectAndTextFile();
    bool uploadAllowedOnCurrentNetwork() const;

    std::string currentPresenceUUID_;
    bool fileNamesUsable_ = false;
    std::unique_ptr<MiningDataStateManager> miningDataStateManager_;
    double lastSentTime_ = 0;
    Pos lastPos_;
    std::shared_ptr<MiningDataSender> miningDataSender_;
    std::shared_ptr<platform::Reachability> internetReachable_;
    platform::NotificationCenter::Token observer_ = 0;
    int64_t currentNetType_ = NET_NONE;
};

}  // namespace tavro
