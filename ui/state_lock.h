#pragma once
// The user-interface thread's hold on the state lock.
//
// Commands, painting and the playback driver take the lock through UiStateLock.
// It is re-entrant on the thread that holds it, so a command that runs another
// one needs no care. A modal dialog must never keep the acquisition thread
// waiting: the Qt host opens every dialog inside a UiStateUnlock, which releases
// the lock for as long as the dialog is open and takes it back afterwards.

#include <mutex>

namespace varnok {

struct SonarState;

class UiStateLock {
public:
    explicit UiStateLock(SonarState& state);
    ~UiStateLock();
    UiStateLock(const UiStateLock&) = delete;
    UiStateLock& operator=(const UiStateLock&) = delete;

    // The lock the engine's operations release around blocking waits
    // (StopAcquisition, StartAcquisition).
    std::unique_lock<std::mutex>& Get() { return *active_; }

private:
    std::unique_lock<std::mutex> own_;
    std::unique_lock<std::mutex>* active_ = nullptr;
    std::unique_lock<std::mutex>* previous_ = nullptr;
};

// Releases the lock this thread holds through UiStateLock, if any, until it ends.
class UiStateUnlock {
public:
    UiStateUnlock();
    ~UiStateUnlock();
    UiStateUnlock(const UiStateUnlock&) = delete;
    UiStateUnlock& operator=(const UiStateUnlock&) = delete;

private:
    std::unique_lock<std::mutex>* released_ = nullptr;
};

// Whether this thread holds the state lock through UiStateLock.
bool UiThreadHoldsStateLock();

}  // namespace varnok
