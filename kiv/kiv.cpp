// Messages, buffers, time and protocols: the kernel-safe part.
#include "kiv.h"

#include <cstring>

#include "qvassert.h"

namespace QVdepKiv100 {

namespace {
constexpr uint32_t kNsPerSec = 1000000000u;
constexpr uint32_t kSecMax = 0xFFFFFFFFu;
}  // namespace

// ---------------------------------------------------------------------------
// KivData

KivData::KivData(char* pch, size_t s) {
    _pchBase = pch;
    _pchLimBuf = pch + s;
    _pchLimDat = pch + s;
}

void KivData::setSize(const KivMemStruct& m) { _pchLimDat = _pchBase + (m._pchLimDat - m._pchBase); }

// ---------------------------------------------------------------------------
// KivControl

KivControl::KivControl(int eType, size_t s) {
    _size = static_cast<uint32_t>(s);
    _eType = static_cast<uint32_t>(eType);
}

KivControl::KivControl(int eType, size_t s, size_t sObject) : KivControl(eType, s) {
    // The control is built in place over whatever the storage held before;
    // clear the rest of the object so no byte of an earlier message survives
    // in fields or padding that the derived type leaves alone. The header's
    // size may claim more than the object holds: nothing past it is touched.
    if (sObject > sizeof(KivControlStruct))
        memset(reinterpret_cast<char*>(this) + sizeof(KivControlStruct), 0,
               sObject - sizeof(KivControlStruct));
}

KivData KivControl::kv() { return KivData(reinterpret_cast<char*>(this), _size); }

bool operator==(const KivControl& a, const KivControl& b) {
    return a._size == b._size && memcmp(&a, &b, a._size) == 0;
}

xostream& xmarshal(xostream& xo, const KivControl& uc) { return xo.putInt1(uc._eType); }

xistream& xunmarsh(xistream& xi, KivControl& uc) {
    unsigned e = uc._eType;
    xi.getInt1(e);
    uc._eType = e;
    return xi;
}

// ---------------------------------------------------------------------------
// KivControlBuf

KivControlBuf::KivControlBuf() : KivControl(0, sizeof(KivControlBuf)) { memset(_mpch, 0xA5, sizeof(_mpch)); }

KivControlBuf& KivControlBuf::operator=(const KivControl& uc) {
    QV_ASSERT(uc._size <= sizeof(*this), "kiv");
    if (&uc != this)
        memmove(static_cast<void*>(this), &uc, uc._size);
    return *this;
}

KivData KivControlBuf::kvBuf() { return KivData(reinterpret_cast<char*>(this), cbTransport); }

// ---------------------------------------------------------------------------
// KivBuf

KivBuf::KivBuf(char* pchBase, size_t s)
    : _pchBase(pchBase), _pchLimBuf(pchBase + s), _pchLimDat(pchBase), _pch(pchBase) {}

void KivBuf::setLimit(size_t s) {
    // A limit past the area would let later reads and writes overrun it.
    QV_ASSERT(s <= cMax(), "kiv");
    _pch = _pchBase;
    _pchLimDat = _pchBase + s;
}

void KivBuf::setCount(size_t c) {
    QV_ASSERT(c <= cMax(), "kiv");
    _pch = _pchBase;
    _pchLimDat = _pchBase + c;
}

void KivBuf::setSize(const KivMemStruct& m) { setCount(size_t(m._pchLimDat - m._pchBase)); }

// ---------------------------------------------------------------------------
// Messages

KivMsg::~KivMsg() = default;

KivMsgBuf::KivMsgBuf() : KivBuf(_mpchData, __SZ_DATA_MAX) {
    memset(_mpchData, 0xA5, sizeof(_mpchData));
    init(this, this);
}

size_t getbuf(char* pchBase, size_t sMax, KivBuf* pug) {
    if (sMax > __SZ_DATA_MAX)
        sMax = __SZ_DATA_MAX;
    size_t c = 0;
    while (c < sMax && pug->sgetc() != -1)
        pchBase[c++] = static_cast<char>(pug->sbumpc_checked());
    return c;
}

size_t putbuf(KivBuf* pup, const char* pchBase, size_t s) {
    if (s > __SZ_DATA_MAX)
        s = __SZ_DATA_MAX;
    for (size_t i = 0; i < s; ++i) {
        QV_ASSERT(pup->canput(), "kiv");
        pup->sputc(static_cast<unsigned char>(pchBase[i]));
    }
    return s;
}

// ---------------------------------------------------------------------------
// Time

Time operator+(const Time& a, const Time& b) {
    // Nanosecond fields of 10^9 or more can arrive from outside, so carry
    // every whole second, not just one.
    uint64_t ns = uint64_t(a.tv_nsec) + b.tv_nsec;
    uint64_t s = uint64_t(a.tv_sec) + b.tv_sec + ns / kNsPerSec;
    ns %= kNsPerSec;
    // Past the largest time the sum stays at the largest time: keeping the
    // nanosecond remainder would give a sum smaller than one of its terms.
    if (s > kSecMax)
        return Time(kSecMax, kNsPerSec - 1);
    return Time(static_cast<unsigned>(s), static_cast<unsigned>(ns));
}

bool operator>=(const Time& a, const Time& b) {
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec > b.tv_sec;
    return a.tv_nsec >= b.tv_nsec;
}

bool operator==(const Time& a, const Time& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

xostream& xmarshal(xostream& xo, const Time& ti) {
    xo.putInt4(ti.tv_sec);
    xo.putInt4(ti.tv_nsec);
    return xo;
}

xistream& xunmarsh(xistream& xi, Time& ti) {
    unsigned s = ti.tv_sec;
    unsigned ns = ti.tv_nsec;
    xi.getInt4(s);
    xi.getInt4(ns);
    ti.tv_sec = s;
    ti.tv_nsec = ns;
    return xi;
}

// ---------------------------------------------------------------------------
// KivProto

namespace {
// The framework's own message types, which carry no fields.
bool isFrameworkType(unsigned e) { return e <= 2; }
}  // namespace

KivProto::~KivProto() = default;

xistream& KivProto::unmarsh(xistream& xi, const KivControl& header, KivControl* target) const {
    // A stream that has failed does nothing further: its first failure is
    // the one reported.
    if (!xi.isGood())
        return xi;
    unsigned e = header._eType;
    if (!isFrameworkType(e)) {
        xi.setFailed("kiv", 167);
        return xi;
    }
    // No fields to read; target may be header itself.
    target->_eType = e;
    target->_size = sizeof(KivControl);
    return xi;
}

xostream& KivProto::marshal(xostream& xo, const KivControl* control) const {
    if (!xo.isGood())
        return xo;
    if (!isFrameworkType(control->_eType)) {
        xo.setFailed("kiv", 179);
        return xo;
    }
    return xmarshal(xo, *control);
}

bool KivProto::match(const char* szServer, const char* szClient) {
    while (*szClient && *szServer == *szClient) {
        ++szServer;
        ++szClient;
    }
    return *szClient == 0;
}

bool operator==(const KivProto& server, const KivProto& client) {
    return KivProto::match(server.szProto(), client.szProto());
}

}  // namespace QVdepKiv100

using namespace QVdepKiv100;

extern "C" {

const char* KivProto_szProto(const KivProto* pup) { return pup->szProto(); }

const char* KivProto_szName(const KivProto* pup) { return pup->szName(); }

int KivProto_match(const KivProto* pupServer, const char* pchClient, size_t /*sClient*/) {
    return KivProto::match(pupServer->szProto(), pchClient) ? 1 : 0;
}

}  // extern "C"
