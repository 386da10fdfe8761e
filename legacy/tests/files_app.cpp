// A program of the legacy API library, linked with it as an application is:
// it writes a query into "q.txt" with its own file calls, sends that file to
// the device at 701 (TvOutFile), and appends the device's answer to
// "ans.bin" (TvEntFile). Both names are relative: the files are in the
// program's current folder. It prints each call's result and exits with 0
// when both succeed.
#include <cstdio>

#include "tavroapi.h"

int main() {
    std::FILE* f = std::fopen("q.txt", "wb");
    if (f == nullptr || std::fputs("*IDN?", f) < 0 || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write q.txt\n");
        return 2;
    }
    const USHORT rcInit = TvInit(0, 0, 0, 0);
    const USHORT rcOut = TvOutFile(701, -1, "q.txt");
    const USHORT rcEnt = TvEntFile(701, -1, "ans.bin");
    std::printf("TvInit %u\nTvOutFile %u\nTvEntFile %u\n", rcInit, rcOut, rcEnt);
    return rcInit == 0 && rcOut == 0 && rcEnt == 0 ? 0 : 1;
}
