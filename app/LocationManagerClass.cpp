#include "app/LocationManagerClass.h"

namespace app {

LocationManagerClass& LocationManagerClass::shared() {
    static LocationManagerClass instance;
    return instance;
}

}  // namespace app
