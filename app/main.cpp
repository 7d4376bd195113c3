#include <cstdio>

#include "foundation/host_services.h"
#include "foundation/strings.h"

int main() {
    common::CNarrowString info;
    common::GetBuildInfo(info);
    std::printf("ZAN/AT emulator (%s)\n", info.GetNarrowText());
    return 0;
}
