// Writes numbered trace lines as fast as it can, for the trace's own tests:
//   trace_writer NAME COUNT
#include "trace.h"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) {
        trace("writer %s line %d", argv[1], i);
    }
    return 0;
}
