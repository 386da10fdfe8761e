// The assertion stop: a failed check of the driver's own invariants, or of
// the portable libraries compiled into it, halts the system with stop code
// 0x2A0001, the source file name packed into three parameters and the line
// in the fourth.
#include "wm_stop.h"

#include "qvassert.h"

namespace {

const ULONG c_uStopCode = 0x2A0001;

WM_ANY_IRQL void wmAssertHandler(const char* szExpr, const char* szUnit, int iLine) {
    wmAssert(szExpr, szUnit, iLine);
}

}  // namespace

void wmBugCheckParams(const char* szFile, ULONG uLine, ULONG_PTR mpu[4]) {
    // Twelve characters of the name, four to a value, the first in the most
    // significant byte; after the name's end every byte is 0.
    bool fEnd = szFile == nullptr;
    for (int i = 0; i < 3; ++i) {
        ULONG u = 0;
        for (int j = 0; j < 4; ++j) {
            UCHAR ch = 0;
            if (!fEnd) {
                ch = static_cast<UCHAR>(szFile[i * 4 + j]);
                fEnd = ch == 0;
            }
            u = (u << 8) | ch;
        }
        mpu[i] = u;
    }
    mpu[3] = uLine;
}

void wmBugCheck(const char* szFile, ULONG uLine) {
    ULONG_PTR mpu[4];
    wmBugCheckParams(szFile, uLine, mpu);
    KeBugCheckEx(c_uStopCode, mpu[0], mpu[1], mpu[2], mpu[3]);
}

void wmAssert(const char*, const char* szFile, int iLine) { wmBugCheck(szFile, static_cast<ULONG>(iLine)); }

void wmInstallAssertHandler() { QVdepHivro100::setAssertHandler(&wmAssertHandler); }
