// The library loader: loads a library built as a host shared library and
// gives it Windows' entry notifications in Windows' order. Loading the image
// runs its static constructors; only then does DllMain see
// DLL_PROCESS_ATTACH. On the last free DllMain sees DLL_PROCESS_DETACH
// first, and unloading the image then runs the static destructors.
#include <dlfcn.h>

#include <map>
#include <mutex>

#include "win32_impl.h"

namespace qvwin32 {
namespace {

using DllEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct Module {
    void* image;
    DllEntry entry;
    uint32_t refs;
};

struct Modules {
    std::mutex mutex;
    std::map<void*, Module> loaded;
};

Modules& modules() {
    static Modules* p = new Modules;
    return *p;
}

DllEntry entryOf(void* image) {
    void* sym = ::dlsym(image, "DllMain");
    DllEntry entry = nullptr;
    static_assert(sizeof(entry) == sizeof(sym));
    __builtin_memcpy(&entry, &sym, sizeof(entry));
    return entry;
}

}  // namespace

HMODULE loadLibrary(const char* szPath) {
    if (szPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* image = ::dlopen(szPath, RTLD_NOW | RTLD_LOCAL);
    if (image == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE h = reinterpret_cast<HMODULE>(image);
    DllEntry entry = nullptr;
    {
        Modules& m = modules();
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.loaded.find(image);
        if (it != m.loaded.end()) {
            // Already attached: one more reference, no notification.
            ++it->second.refs;
            return h;
        }
        entry = entryOf(image);
        m.loaded.emplace(image, Module{image, entry, 1});
    }
    if (entry != nullptr && !entry(h, DLL_PROCESS_ATTACH, nullptr)) {
        entry(h, DLL_PROCESS_DETACH, nullptr);
        {
            Modules& m = modules();
            std::lock_guard<std::mutex> lock(m.mutex);
            m.loaded.erase(image);
        }
        ::dlclose(image);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return h;
}

BOOL freeLibrary(HMODULE hModule) {
    void* image = reinterpret_cast<void*>(hModule);
    DllEntry entry = nullptr;
    {
        Modules& m = modules();
        std::lock_guard<std::mutex> lock(m.mutex);
        auto it = m.loaded.find(image);
        if (it == m.loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (--it->second.refs > 0) {
            ::dlclose(image);
            return TRUE;
        }
        entry = it->second.entry;
        m.loaded.erase(it);
    }
    if (entry != nullptr) {
        entry(hModule, DLL_PROCESS_DETACH, nullptr);
    }
    ::dlclose(image);
    return TRUE;
}

}  // namespace qvwin32
