// A thread a test starts, joined whatever becomes of the test. A
// std::thread still joinable when an assertion returns early ends the whole
// program through std::terminate, hiding every later test; this one first
// lets go of whatever the thread may be waiting for (interrupts the peer end
// it writes to, opens the gate that holds it, tells its loop to stop) and
// then joins it, so the assertion fails its own test alone. A thread that the
// let-go does not free (stuck on a library lock, say) is given up after a
// short wait, as abandon() does, and fails the test, rather than hanging the
// program. Declare it after what the thread uses: it goes first.
#pragma once

#include "win32_handles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

class TestThread {
public:
    // `letGo` runs on the test's thread, while `body` may still run; `name`
    // says in a failure which thread would not end.
    TestThread(const char* name, std::function<void()> body, std::function<void()> letGo = {})
        : name(name),
          letGoOf(std::move(letGo)),
          ended(std::make_shared<UniqueEvent>(CreateEventA(nullptr, TRUE, FALSE, nullptr))) {
        // The thread keeps its own share of the event: one abandoned may
        // still end after its owner has gone.
        thread = std::thread([ended = ended, body = std::move(body)] {
            body();
            SetEvent(ended->get());
        });
    }
    ~TestThread() { stop(); }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    // Waits up to the time for the thread to end on its own, and joins it;
    // one that has not ended by then is let go first. True when it ended on
    // its own.
    bool finish(DWORD timeoutMilliseconds) {
        if (WaitForSingleObject(ended->get(), timeoutMilliseconds) != WAIT_OBJECT_0) {
            std::printf("%s still ran after %lu ms; letting it go\n", name,
                        static_cast<unsigned long>(timeoutMilliseconds));
            std::fflush(stdout);
            stop();
            return false;
        }
        thread.join();
        return true;
    }
    // Lets the thread go and joins it; one still running a while after is
    // given up, and fails the test.
    void stop() {
        if (!thread.joinable()) {
            return;
        }
        if (letGoOf) {
            letGoOf();
        }
        if (WaitForSingleObject(ended->get(), letGoMilliseconds) != WAIT_OBJECT_0) {
            abandon();
            ADD_FAILURE() << name << " still ran " << letGoMilliseconds << " ms after it was let go; given up";
            return;
        }
        thread.join();
    }
    // For a thread that nothing can let go, stuck in a deadlock the test has
    // found and failed on: it is left to the process's end, with whatever it
    // uses, rather than joined for ever.
    void abandon() {
        if (thread.joinable()) {
            thread.detach();
        }
    }

private:
    // Long enough for a thread that was let go to finish a close, with its
    // wait for the last links, on a loaded machine.
    static constexpr DWORD letGoMilliseconds = 10000;

    const char* name;
    std::function<void()> letGoOf;
    std::shared_ptr<UniqueEvent> ended;
    std::thread thread;
};
