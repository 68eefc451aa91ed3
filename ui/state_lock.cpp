/*
 * Keeps a per-thread pointer to the innermost lock, so nested UiStateLocks reuse the held mutex
 * and UiStateUnlock releases and retakes exactly that one.
 */
#include "ui/state_lock.h"

#include "state/sonar_state.h"

namespace varnok {
namespace {

// The innermost UiStateLock of this thread.
thread_local std::unique_lock<std::mutex>* tCurrent = nullptr;

}  // namespace

UiStateLock::UiStateLock(SonarState& state) : previous_(tCurrent) {
    // A lock released by UiStateUnlock no longer owns the mutex, so in that case a new lock is
    // taken.
    if (tCurrent && tCurrent->mutex() == &state.Lock && tCurrent->owns_lock()) {
        active_ = tCurrent;
        return;
    }
    own_ = std::unique_lock<std::mutex>(state.Lock);
    active_ = &own_;
    tCurrent = &own_;
}

UiStateLock::~UiStateLock() { tCurrent = previous_; }

UiStateUnlock::UiStateUnlock() {
    if (tCurrent && tCurrent->owns_lock()) {
        released_ = tCurrent;
        released_->unlock();
    }
}

UiStateUnlock::~UiStateUnlock() {
    if (released_) released_->lock();
}

bool UiThreadHoldsStateLock() { return tCurrent && tCurrent->owns_lock(); }

}  // namespace varnok
