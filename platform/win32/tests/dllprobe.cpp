// A library that reports its static construction, its DllMain
// notifications and its static destruction to the program that loads it.
#include <string>

#include "win32api.h"

extern "C" void dllProbeRecord(const char* szEvent);  // defined by the test program
extern "C" int dllProbeRefuseAttach;                  // likewise

namespace {

struct Probe {
    Probe() { dllProbeRecord("ctor"); }
    ~Probe() { dllProbeRecord("dtor"); }
};
Probe gProbe;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID) {
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH: {
        // The library reaches the same machine as the program that loads it.
        char sz[32] = "";
        GetEnvironmentVariableA("QVPROBE", sz, sizeof sz);
        dllProbeRecord((std::string("attach ") + sz).c_str());
        return dllProbeRefuseAttach ? FALSE : TRUE;
    }
    case DLL_PROCESS_DETACH:
        dllProbeRecord("detach");
        return TRUE;
    default:
        dllProbeRecord("other");
        return TRUE;
    }
}
