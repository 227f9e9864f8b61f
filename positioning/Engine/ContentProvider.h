#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "positioning/Engine/ContentServices.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

// The current site's content tables. Each table is replaced whole and never changed once
// stored, so a reader holding one always sees a complete table.
class ContentProvider : public SiteContentTable {
public:
    using BeaconTable = std::map<std::string, std::shared_ptr<BeaconInfo>>;
    using CodeActionTable = std::map<std::string, std::shared_ptr<CodeAction>>;
    using MappingTable = std::map<std::string, std::vector<std::shared_ptr<ContentsMappingInfo>>>;
    using ContentTable = std::map<int64_t, std::shared_ptr<ContentInfo>>;

    static std::shared_ptr<ContentProvider> sharedInstance();

    // An absent map leaves an empty table.
    void updateAllBeacons(const std::optional<BeaconTable>& beacons);
    void updateAllCodeAction(const std::optional<CodeActionTable>& actions);
    void updateAllContentsMap(const std::optional<MappingTable>& mapping);
    void setContentsList(const ContentTable& contents) override;

    std::shared_ptr<ContentInfo> getContent(int64_t conNum) const override;
    // The highest-numbered content of the type (case ignored); the first met on a tie.
    std::shared_ptr<ContentInfo> getLastContent(const std::string& type) const;
    std::shared_ptr<ContentInfo> getWelcomeContent() const { return getLastContent("WEL"); }
    std::shared_ptr<ContentInfo> getGoodbyeContent() const { return getLastContent("BYE"); }
    std::shared_ptr<BeaconInfo> getBeacon(const std::string& uuid, int64_t major, int64_t minor) const;
    std::shared_ptr<CodeAction> getCodeAction(const std::string& uuid, int64_t major, int64_t minor) const;
    // None when the beacon has no mapping entry (as opposed to an empty list).
    std::optional<std::vector<std::shared_ptr<ContentInfo>>> getBeaconContentsList(
        const std::string& uuid, int64_t major, int64_t minor, const std::optional<std::string>& conType = std::nullopt) const;
    int64_t getEvtNum(const std::string& uuid, int64_t major, int64_t minor, int64_t conNum) const;
    std::vector<std::string> getBeaconList(const std::string& type) const;

    std::shared_ptr<const BeaconTable> beaconList() const;
    std::shared_ptr<const CodeActionTable> codeActionList() const;
    std::shared_ptr<const MappingTable> contentsMapList() const;
    std::shared_ptr<const ContentTable> contentsList() const;
    bool contentReady() const;

    // Every table absent again (tests).
    void resetForTesting();

private:
    mutable std::mutex lock_;
    bool contentReady_ = false;
    std::shared_ptr<const ContentTable> contents_;
    std::shared_ptr<const BeaconTable> beacons_;
    std::shared_ptr<const CodeActionTable> codeActions_;
    std::shared_ptr<const MappingTable> mapping_;
};

class BeaconVisitHistory;

// The delivery record of one content: one show interval however many beacons point to it.
class BeaconContent {
public:
    BeaconContent() = default;
    // From a content of the beacon's mapping; a threshold of 0 becomes -60 dBm.
    BeaconContent(const std::shared_ptr<BeaconVisitHistory>& history, const ContentInfo& item, int64_t codeNo,
                  int64_t eventNo, int64_t beaconNo, Text beaconDescription);

    void reset();
    // More than the show interval (strictly) since the last show, at nowSeconds.
    bool isRightCouponShowingInterval(double nowSeconds) const;
    // Due for a reading of this strength now; a true answer counts as a show.
    bool needToShow(int64_t readingRssi);
    std::shared_ptr<ContentInfo> getContentInfo() const;
    std::string getInfo() const;
    void print() const;
    double lastShownAt() const;

    // Milliseconds between two shows of one content, process-wide (72 minutes at start).
    static double COUPON_SHOW_DELAY();
    static void setCouponDuration(double ms);
    static constexpr double kDefaultCouponShowDelayMs = 4320000;

    bool dirty = false;
    int64_t beaconId = 0;
    Text beaconDesc;
    int64_t codeNum = 0;
    int64_t conNum = 0;
    int64_t eventNum = 0;
    Text conType, conName, conDesc;
    int64_t rssi = 0;
    double startTime = 0, endTime = 0;
    Text imgURL1, imgURL2, imgURL3, imgURL4, imgURL5;
    Text soundURL1, soundURL2, soundURL3;
    Text url1, url2, url3;
    Text text1, text2, text3;
    // Seconds since 1970; 0 = never.
    double couponShowTime = 0, lastCouponShowTime = 0;
    std::weak_ptr<BeaconVisitHistory> parentObj;
};

class BeaconContentManager {
public:
    static BeaconContentManager& sharedInstance();
    std::shared_ptr<BeaconContent> getContent(int64_t conNum) const;
    void addContent(int64_t conNum, std::shared_ptr<BeaconContent> content);
    std::map<std::string, std::shared_ptr<BeaconContent>> siteContents() const;
    void clear();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<BeaconContent>> siteContents_;
};

}  // namespace tavro
