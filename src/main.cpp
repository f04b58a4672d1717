#include "lib/version_info.h"

#include <cstdio>

int main() {
    std::puts(velto::app::version_line().c_str());
    return 0;
}
