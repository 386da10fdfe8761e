// Test hooks of the Win32 stand-in (call counts, injected faults) and the
// process's handle table.
#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "win32_impl.h"

namespace qvwin32 {
namespace {

// One queued failure for a call: error is the code enter() reports, and skip is how many more
// calls of that kind pass before it fires.
struct Fault {
    DWORD error;
    uint32_t skip;
};

// Counts and fault lists are indexed by the Call's numeric value, so every Call passed in must be
// below Call::kCount.
constexpr size_t kCalls = static_cast<size_t>(Call::kCount);

struct Hooks {
    std::mutex mutex;
    std::array<uint32_t, kCalls> counts{};
    std::array<std::vector<Fault>, kCalls> faults;
};

Hooks& hooks() {
    static Hooks* p = new Hooks;  // lives until exit, past every static destructor
    return *p;
}

struct Handles {
    std::mutex mutex;
    // Values start at 0x100, rise by 4 and never go down, so no handle is zero and a closed
    // handle's value is not given out again.
    uintptr_t next = 0x100;
    std::map<uintptr_t, impl::Object> objects;
};

Handles& handles() {
    static Handles* p = new Handles;
    return *p;
}

}  // namespace

uint32_t callCount(Call call) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.counts[static_cast<size_t>(call)];
}

void resetCallCounts() {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.counts.fill(0);
}

// Faults queue per call in the order injected: with two faults both at skip 0, the first injected
// fires on the next call and the second on the one after.
void injectFault(Call call, DWORD dwError, uint32_t nSkip) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.faults[static_cast<size_t>(call)].push_back(Fault{dwError, nSkip});
}

void clearFaults() {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    for (auto& v : h.faults) {
        v.clear();
    }
}

namespace impl {

// Counts the call, then removes the first fault whose skip has reached 0. Only when none fires
// does every remaining fault count down by one. So injectFault(call, e, 2) lets two calls pass and
// fails the third: skip goes 2, then 1, then 0 is found.
std::optional<DWORD> enter(Call call) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    const size_t i = static_cast<size_t>(call);
    ++h.counts[i];
    std::vector<Fault>& v = h.faults[i];
    std::optional<DWORD> due;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->skip == 0) {
            due = it->error;
            v.erase(it);
            break;
        }
    }
    if (!due) {
        for (Fault& f : v) {
            --f.skip;
        }
    }
    return due;
}

HANDLE addObject(const Object& obj) {
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    const uintptr_t v = h.next;
    h.next += 4;
    h.objects.emplace(v, obj);
    return reinterpret_cast<HANDLE>(v);
}

std::optional<Object> findObject(HANDLE hObj) {
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.objects.find(reinterpret_cast<uintptr_t>(hObj));
    if (it == h.objects.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the lock is released or the entry is removed.
    return it->second;
}

std::optional<Object> removeObject(HANDLE hObj) {
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto it = h.objects.find(reinterpret_cast<uintptr_t>(hObj));
    if (it == h.objects.end()) {
        return std::nullopt;
    }
    Object obj = it->second;
    h.objects.erase(it);
    return obj;
}

std::vector<Object> openObjects() {
    Handles& h = handles();
    std::lock_guard<std::mutex> lock(h.mutex);
    std::vector<Object> v;
    v.reserve(h.objects.size());
    // The map is ordered by handle value, and values only rise, so objects come back in the order
    // they were added.
    for (const auto& [hObj, obj] : h.objects)
        v.push_back(obj);
    return v;
}

}  // namespace impl
}  // namespace qvwin32
