// Placeholder legacy library: stdcall exports with fixed ordinals and one
// function imported by ordinal from an outside DLL.
#include "plat_user.h"

extern "C" __declspec(dllimport) int WINAPI ProbeHwReport(int iResult);

extern "C" unsigned short WINAPI TvProbe(int iCode) {
    if (iCode != 0)
        ProbeHwReport(iCode);
    return static_cast<unsigned short>(iCode);
}
