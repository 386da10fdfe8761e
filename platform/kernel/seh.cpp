// Structured exceptions: the emulation of __try/__except (wdmapi.h) and the
// raise of an exception (ExRaiseStatus, a failed probe). A raise outside any
// guarded block stops the system.
#include <csetjmp>

#include "kernel_impl.h"

namespace qvsim::kern {

namespace {

thread_local QvSehFrame* t_sehTop = nullptr;
thread_local NTSTATUS t_sehCode = 0;

}  // namespace

void raiseException(NTSTATUS code) {
    QvSehFrame* f = t_sehTop;
    if (!f)
        stop(KMODE_EXCEPTION_NOT_HANDLED, ULONG_PTR(ULONG(code)), 0, 0, 0,
             "exception " + hex(ULONG(code)) + " raised outside any __try");
    t_sehCode = code;
    t_sehTop = f->prev;
    if (f->useJump) std::longjmp(f->buf, 1);
    throw QvSehException{code};
}

}  // namespace qvsim::kern

using namespace qvsim::kern;

QvSehFrame::QvSehFrame(bool jump) : prev(t_sehTop), useJump(jump) { t_sehTop = this; }
QvSehFrame::~QvSehFrame() {
    if (t_sehTop == this) t_sehTop = prev;
}
NTSTATUS QvSehExceptionCode() { return t_sehCode; }

extern "C" {

VOID NTAPI ExRaiseStatus(NTSTATUS Status) { raiseException(Status); }

}  // extern "C"
