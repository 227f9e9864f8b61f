/*
 * Renders two doubles as text; the %.20g output fits the 128 bytes.
 */
#include "positioning/BaseUtil/Pos.h"

#include <cstdio>

namespace tavro {

std::string Pos::toString() const {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "POS[ %.20g , %.20g ]", x, y);
    return buffer;
}

}  // namespace tavro
