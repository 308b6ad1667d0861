/*
 * Holds one process-wide pause hook, set atomically, and calls it at each pause point while set.
 */
#include "test_pause.h"

#include <atomic>

namespace {

std::atomic<TestPause> testPause{nullptr};

}  // namespace

void setTestPause(TestPause pause) {
    testPause.store(pause);
}

void pauseAt(PausePoint point) {
    if (const TestPause pause = testPause.load()) {
        pause(point);
    }
}
