#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavro {

class Node;

// One parking spot, a route node, kept in the user defaults for twelve hours. Whether a
// stored spot is still valid is decided when the shared instance is made.
class ParkingSpot {
public:
    static constexpr double kValidSeconds = 43200;
    static constexpr const char* UD_PARK_NODE_ID = "UD_PARK_NODE_ID";
    static constexpr const char* UD_PARK_NODE_NAME = "UD_PARK_NODE_NAME";
    static constexpr const char* UD_PARK_POS_X = "UD_PARK_POS_X";
    static constexpr const char* UD_PARK_POS_Y = "UD_PARK_POS_Y";
    static constexpr const char* UD_PARK_SAVE_TIME = "UD_PARK_SAVE_TIME";

    static std::shared_ptr<ParkingSpot> getInstance();
    // The process-start hook: makes the shared instance, reading any stored spot.
    static void load();
    // Drops the shared instance; the next getInstance reads the user defaults again. The
    // stored keys stay.
    static void reset();
    // The part of a node name before the first "__Z23"; a name without it as a whole.
    static std::optional<std::string> parsePositionName(const std::optional<std::string>& name);

    // Reads the stored spot (see the class note).
    ParkingSpot();

    bool isParkingSpotSaved() const { return nodeId != -1; }
    // Stores the node as the spot, saved now; none does nothing.
    void save(const std::shared_ptr<Node>& node);
    std::optional<std::string> getParkingSpotName() const { return nodeName; }

    int64_t nodeId = -1;
    std::optional<std::string> nodeName;
    double posX = 0;
    double posY = 0;
    std::optional<double> saveTime;  // seconds since 1970
};

}  // namespace tavro
