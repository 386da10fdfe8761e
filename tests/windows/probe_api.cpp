// Placeholder API library: exported data and stdcall functions whose names
// and ordinals a .def file fixes, as the real API library has them.
#include "plat_user.h"

extern "C" {
int probe_sta = 0;
extern const char ProbeText[];
const char ProbeText[] = "probe";

int WINAPI ProbeCall(int ud) {
    probe_sta = ud;
    return probe_sta;
}

void WINAPI ProbeSend(int board, const unsigned short* pAddr, long cnt) {
    probe_sta = board + (pAddr ? *pAddr : 0) + static_cast<int>(cnt);
}
}
