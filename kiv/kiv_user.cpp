// User-side calls, the factory table and the kernel transport.
#include "kiv_user.h"

#include <cstdio>
#include <cstring>

#include "qvassert.h"

// The system's error number for a name that is too long.
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206
#endif

namespace QVdepKiv100 {

// ---------------------------------------------------------------------------
// KivCall

const Failables& KivCall::xchMsg(const KivControl* pucd, const KivData* pudd, KivControlBuf* pucu,
                                 KivData* pudu) {
    // A failed put returns its status at once, so no get ever waits for an answer to a message
    // that was never sent.
    const Failables& fa = putMsg(pucd, pudd);
    if (fa.isFail())
        return fa;
    return getMsg(pucu, pudu);
}

bool KivCall::canPut() { return true; }

KivCall::~KivCall() = default;

Factory::~Factory() = default;

FactoryImplementation::~FactoryImplementation() = default;

// ---------------------------------------------------------------------------
// Factories

FactoryImplementation* Factories::mpPff[Factories::C_SLOT];

void Factories::registerFactoryImplementation(FactoryImplementation* pfi) {
    // Only the first C_SLOT_USED (3) of the C_SLOT (4) slots are filled here. The last slot stays
    // null, so the scan in createFactory always meets a null and stops.
    for (int i = 0; i < C_SLOT_USED; ++i) {
        if (mpPff[i] == nullptr) {
            mpPff[i] = pfi;
            return;
        }
    }
    QV_ASSERT(0, "kiv_user");
}

Factory* Factories::createFactory(const char* szArg) {
    // The mode is the whole string and the rest is what follows the first colon. For "kernel:dev"
    // the mode is "kernel:dev" and the rest is "dev". Implementations are asked in registration
    // order, and the first one that returns a factory wins.
    const char* szMode = szField(szArg, 0);
    const char* szRest = szField(szArg, 1);
    for (int i = 0; i < C_SLOT && mpPff[i] != nullptr; ++i) {
        Factory* pf = mpPff[i]->createFactory(szMode, szRest);
        if (pf != nullptr)
            return pf;
    }
    return nullptr;
}

const char* szField(const char* sz, int i) {
    // A worked example: szField("a:b:c", 2) passes the colon at index 1 (i becomes 1), then the
    // colon at index 3 (i becomes 0), and returns "c". For "a:" with i = 1, the trailing colon is
    // skipped, so the result is "". A negative i returns the whole string.
    if (i <= 0 || sz == nullptr)
        return sz;
    for (const char* pch = sz; *pch != '\0'; ++pch) {
        if (*pch == ':' && pch[1] != '\0' && --i == 0)
            return pch + 1;
    }
    return "";
}

// ---------------------------------------------------------------------------
// The kernel factory

FactoryImplementationKernel::FactoryImplementationKernel(Factories* pfa) : FactoryImplementation("kernel") {
    pfa->registerFactoryImplementation(this);
}

Factory* FactoryImplementationKernel::createFactory(const char* szMode, const char* szArg) {
    // Only the first character is checked, so "k" alone, or any mode starting with 'k', is
    // accepted.
    if (szMode == nullptr || szMode[0] != 'k')
        return nullptr;
    return new FactoryKernel(szArg);
}

FactoryKernel::FactoryKernel(const char* szPath) {
    if (szPath == nullptr)
        szPath = "";
    // The path is copied with its terminator, so the factory keeps its own copy whatever happens
    // to the caller's string. A null path becomes "".
    size_t c = strlen(szPath) + 1;
    _szPath = new char[c];
    memcpy(_szPath, szPath, c);
}

FactoryKernel::~FactoryKernel() { delete[] _szPath; }

Failables FactoryKernel::createKiv(KivCall** ppum, const KivProto* pup, int iChan) {
    // The channel name is one character; for example, iChan 3 gives "3".
    char szChan[2] = {static_cast<char>('0' + iChan), '\0'};
    KivKernel* pum = new KivKernel(pup, _szPath, szChan);
    *ppum = pum;
    // The failure is copied out before the call is deleted, and *ppum is reset so the caller never
    // holds a deleted object.
    if (!pum->isGood()) {
        Failables fa = *pum;
        delete pum;
        *ppum = nullptr;
        return fa;
    }
    return Failables();
}

Factories g_factories;
namespace {
FactoryImplementationKernel g_fiKernel(&g_factories);
}  // namespace

// ---------------------------------------------------------------------------
// KivKernel

namespace {

KivMemStruct memOf(const void* pv, size_t s) {
    char* pch = static_cast<char*>(const_cast<void*>(pv));
    // The descriptor for the s bytes at pv has its first two pointers at the end and its third at
    // the start. For example, pv 0x1000 and s 8 give {0x1008, 0x1008, 0x1000}.
    return KivMemStruct{pch + s, pch + s, pch};
}

// The control sent down: its own _size bytes.
KivMemStruct memControlDown(const KivControl* puc) { return memOf(puc, puc->_size); }

// The data sent down: the bytes the descriptor holds (up to its data limit).
KivMemStruct memDataDown(const KivData* pud) {
    // With no data descriptor, all three pointers are null.
    if (pud == nullptr)
        return KivMemStruct{nullptr, nullptr, nullptr};
    return KivMemStruct{pud->_pchLimDat, pud->_pchLimDat, pud->_pchBase};
}

// Room for the answer's control: the whole buffer, whatever the size of the
// control it holds now.
KivMemStruct memControlUp(KivControlBuf* puc) { return memOf(puc, KivControlBuf::cbMax); }

KivMemStruct memDataUp(const KivData* pud) {
    if (pud == nullptr)
        return KivMemStruct{nullptr, nullptr, nullptr};
    // The room offered runs up to the buffer limit rather than the data limit, so the answer may
    // fill the whole buffer.
    return KivMemStruct{pud->_pchLimBuf, pud->_pchLimBuf, pud->_pchBase};
}

}  // namespace

bool formChannelPath(char* pch, const char* szDev, const char* szProto, const char* szChan) {
    // snprintf returns the length it needed. A negative result, or one of c_cchChannelPath or
    // more, means the path did not fit, so false is returned.
    int c = snprintf(pch, c_cchChannelPath, "%s\\%s\\%s", szDev, szProto, szChan);
    return c >= 0 && static_cast<unsigned>(c) < c_cchChannelPath;
}

HANDLE openChannelFile(const KivProto* pup, const char* szDev, const char* szChan, Failables* pfa,
                       bool fBad) {
    // The Windows headers make E_FAIL a macro here: the state is named
    // through the status object's own setters.
    auto fail = [&](const char* sz, int i) {
        if (fBad)
            pfa->setBad(sz, i);
        else
            pfa->setFailed(sz, i);
    };
    char szPath[c_cchChannelPath];
    if (!formChannelPath(szPath, szDev, pup->szName(), szChan)) {
        // An oversized path is reported with ERROR_FILENAME_EXCED_RANGE without any attempt to
        // open it.
        fail("can't open", ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = CreateFileA(szPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("can't open", static_cast<int>(GetLastError()));
        return h;
    }
    const char* szSig = pup->szProto();
    KivIoc ioc{};
    // The signature is sent with its terminator as the down data of the protocol check.
    ioc._dd = memOf(szSig, strlen(szSig) + 1);
    DWORD cb = 0;
    // A failed check is recorded but the open handle is still returned, so the owner's destructor
    // closes it.
    if (!DeviceIoControl(h, KIV_IOCTL_PROCHK, &ioc, sizeof(KivIoc), &ioc, sizeof(KivIoc), &cb, nullptr))
        fail("DeviceIoControl(prochk) failed", static_cast<int>(GetLastError()));
    return h;
}

KivKernel::KivKernel(const KivProto* pup, const char* szDev, const char* szChan)
    : KivCall(pup), _h(openChannelFile(pup, szDev, szChan, this, false)) {}

KivKernel::~KivKernel() {
    // The handle is INVALID_HANDLE_VALUE when the open failed, and then there is nothing to close.
    if (_h != INVALID_HANDLE_VALUE)
        CloseHandle(_h);
}

bool KivKernel::ioctl(DWORD dwCode, KivIoc* pioc, const char* szFail) {
    DWORD cb = 0;
    // The same block serves as input and output, so the driver's updates to its descriptors come
    // back in *pioc.
    if (!DeviceIoControl(_h, dwCode, pioc, sizeof(KivIoc), pioc, sizeof(KivIoc), &cb, nullptr)) {
        setFailed(szFail, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

const Failables& KivKernel::putMsg(const KivControl* puc, const KivData* pud) {
    // Once the status has failed, every later call returns the stored failure without touching the
    // device.
    if (!isGood())
        return *this;
    KivIoc ioc{};
    ioc._cd = memControlDown(puc);
    ioc._dd = memDataDown(pud);
    ioctl(KIV_IOCTL_PUT, &ioc, "DeviceIoControl(put) failed");
    return *this;
}

const Failables& KivKernel::getMsg(KivControlBuf* puc, KivData* pud) {
    if (!isGood())
        return *this;
    KivIoc ioc{};
    ioc._cu = memControlUp(puc);
    ioc._du = memDataUp(pud);
    // The data length is taken from the returned descriptor only when the request succeeded and a
    // data descriptor was given.
    if (ioctl(KIV_IOCTL_GET, &ioc, "DeviceIoControl(get) failed") && pud != nullptr)
        pud->setSize(ioc._du);
    return *this;
}

const Failables& KivKernel::xchMsg(const KivControl* pucd, const KivData* pudd, KivControlBuf* pucu,
                                   KivData* pudu) {
    if (!isGood())
        return *this;
    // Put and get go down as one KIV_IOCTL_XCH request instead of the base class's two separate
    // calls.
    KivIoc ioc{};
    ioc._cd = memControlDown(pucd);
    ioc._dd = memDataDown(pudd);
    ioc._cu = memControlUp(pucu);
    ioc._du = memDataUp(pudu);
    if (ioctl(KIV_IOCTL_XCH, &ioc, "DeviceIoControl(xch) failed") && pudu != nullptr)
        pudu->setSize(ioc._du);
    return *this;
}

bool KivKernel::canPut() { return true; }

}  // namespace QVdepKiv100
