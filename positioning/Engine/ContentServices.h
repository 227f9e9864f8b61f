#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "positioning/Scanner/ScannerInterfaces.h"
#include "positioning/SdkCommon/SiteRecords.h"

namespace tavro {

// Beacon content delivery (BeaconContentService) is declared with the scanning service,
// which offers it every filtered reading.

// The process-wide store of the site's contents (beacons, code actions and mappings are
// filled by the parsers directly).
class SiteContentTable {
public:
    virtual ~SiteContentTable() = default;
    virtual void setContentsList(const std::map<int64_t, std::shared_ptr<ContentInfo>>& contents) = 0;
    virtual std::shared_ptr<ContentInfo> getContent(int64_t conNum) const = 0;
};

}  // namespace tavro
