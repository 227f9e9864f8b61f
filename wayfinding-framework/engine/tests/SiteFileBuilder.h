/*
 * Lays out a site in memory as big-endian 32-bit integers and length-prefixed strings: a leading
 * 7, then maps, beacons and nodes, each section opened by its count. Tests fill the three public
 * vectors and then call bytes(), which checks nothing, so a site that breaks the engine's rules is
 * as easy to write as a valid one.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wayvell::testing {

// Writes site files field by field, for tests and benchmarks.
class SiteFileBuilder {
public:
    struct Map {
        int id;
        std::string name;
        int floor = 1;
        int totalFloor = 1;
        int buildingIdx = 0;
        std::string fileName;
        // Ten times the scale the engine reports: 100 is read back as 10.0.
        int scale10 = 100;  // params[5]
    };
    struct Beacon {
        int x, y, mapCode, major, minor;
        std::string name;
    };
    struct Node {
        int x, y, mapCode;
        std::string name;
        // Positions in nodes, since bytes() writes each node's index as its id.
        std::vector<int> neighbours;
        int left = 0, top = 0, right = 0, bottom = 0;
    };

    std::vector<Map> maps;
    std::vector<Beacon> beacons;
    std::vector<Node> nodes;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        integer(out, 7);
        integer(out, int(maps.size()));
        for (const auto& m : maps) {
            integer(out, m.id);
            text(out, m.name);
            integer(out, m.floor);
            integer(out, 0);
            integer(out, m.totalFloor);
            integer(out, m.buildingIdx);
            text(out, m.fileName);
            for (int i = 0; i < 5; ++i) integer(out, 0);
            integer(out, m.scale10);
        }
        integer(out, int(beacons.size()));
        for (const auto& b : beacons) {
            for (int v : {0, b.x, b.y, b.mapCode, 0, 0, b.major, b.minor}) integer(out, v);
            text(out, b.name);
        }
        integer(out, int(nodes.size()));
        for (size_t i = 0; i < nodes.size(); ++i) {
            const auto& n = nodes[i];
            for (int v : {int(i), n.x, n.y, n.mapCode, 0, 0, n.left, n.top, n.right, n.bottom}) integer(out, v);
            text(out, n.name);
            integer(out, int(n.neighbours.size()));
            for (int k : n.neighbours) integer(out, k);
        }
        return out;
    }

    static void integer(std::vector<uint8_t>& out, int v) {
        // Going through unsigned keeps negative values intact: -1 becomes ff ff ff ff, and 1000000
        // becomes 00 0f 42 40.
        uint32_t u = uint32_t(v);
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(u >> s));
    }
    static void text(std::vector<uint8_t>& out, const std::string& s) {
        // The length counts bytes and no terminator follows; an empty string is just four zero
        // bytes.
        integer(out, int(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
};

}  // namespace wayvell::testing
