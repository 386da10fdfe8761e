/*
 * Implements the two stream-buffer adapters. On output, overflow is the one flush path: it hands
 * the buffered bytes to put(), and both xsputn and sync go through it first. On input, underflow
 * refills the buffer from get() behind a one-byte put-back slot. xsgetn copies the buffered bytes,
 * then reads the rest straight into the caller's array and keeps its last byte for put-back.
 */
#include "udbuf.h"

#include <climits>
#include <cstring>

#include "qvassert.h"

namespace QVdepHivro100 {

namespace {
typedef std::char_traits<char> Traits;

// put and get take int counts, so a larger streamsize request is cut to INT_MAX per call.
int clampInt(std::streamsize n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }
}  // namespace

downbuf::downbuf(std::streambuf* psbDown)
    : _psbDown(psbDown), _pchBuf(new char[CB_BUF]), _pchBufLim(_pchBuf + CB_BUF) {}

downbuf::~downbuf() { delete[] _pchBuf; }

downbuf::int_type downbuf::overflow(int_type ch) {
    // The put area stays null until the first overflow; an empty area makes n zero below.
    if (!pbase())
        setp(_pchBuf, _pchBuf);
    int n = static_cast<int>(pptr() - pbase());
    // A short put fails the whole flush and leaves the put area alone, so the unsent bytes stay
    // buffered.
    if (n && put(pbase(), n) < n)
        return Traits::eof();
    // After a flush the whole buffer is free, and ch takes its first slot.
    setp(_pchBuf, _pchBufLim);
    if (!Traits::eq_int_type(ch, Traits::eof())) {
        *pptr() = Traits::to_char_type(ch);
        pbump(1);
    }
    return 0;
}

std::streamsize downbuf::xsputn(const char* pch, std::streamsize n) {
    // Buffered bytes must go out first to keep the output in order. If they cannot, no byte of the
    // block is taken.
    if (Traits::eq_int_type(overflow(Traits::eof()), Traits::eof()))
        return 0;
    std::streamsize cDone = 0;
    while (cDone < n) {
        int cWant = clampInt(n - cDone);
        int cPut = put(pch + cDone, cWant);
        if (cPut > 0)
            cDone += cPut;
        // Stops on a short or failed put. For example, n = 10 with put taking 4 returns 4.
        if (cPut != cWant)
            break;
    }
    return cDone;
}

int downbuf::sync() {
    if (pptr() > pbase())
        return Traits::eq_int_type(overflow(Traits::eof()), Traits::eof()) ? -1 : 0;
    return _psbDown->pubsync();
}

upbuf::upbuf(std::streambuf* psbUp)
    : _psbUp(psbUp), _pchBuf(new char[CB_BUF]), _pchBufLim(_pchBuf + CB_BUF) {}

upbuf::~upbuf() { delete[] _pchBuf; }

void upbuf::keepForPutback(char ch) {
    _pchBuf[0] = ch;
    setg(_pchBuf, _pchBuf + 1, _pchBuf + 1);
}

upbuf::int_type upbuf::underflow() {
    QV_ASSERT(!gptr() || (gptr() >= egptr()), "udbuf");
    // The byte last read goes into the put-back slot before new data
    // overwrites it; before the first read there is nothing to put back.
    bool fPutback = gptr() && gptr() > eback();
    if (fPutback)
        _pchBuf[0] = gptr()[-1];
    int n = get(_pchBuf + 1, CB_DATA);
    if (n <= 0) {  // 0 or end-of-file
        // Clearing the get area means the next underflow sees no earlier read, so no stale byte is
        // offered for put-back.
        setg(nullptr, nullptr, nullptr);
        return Traits::eof();
    }
    // eback covers the slot only when it holds a real byte, so sungetc fails before the first
    // read.
    setg(fPutback ? _pchBuf : _pchBuf + 1, _pchBuf + 1, _pchBuf + 1 + n);
    return Traits::to_int_type(_pchBuf[1]);
}

std::streamsize upbuf::xsgetn(char* pch, std::streamsize n) {
    if (n == 0)  // istream::read(p, 0) is legal
        return 0;
    QV_ASSERT(pch && n > 0, "udbuf");
    std::streamsize cDone = 0;
    // A null gptr means nothing has been read yet, or the last refill hit the end.
    std::streamsize cAvail = gptr() ? egptr() - gptr() : 0;
    if (cAvail > 0) {
        cDone = cAvail < n ? cAvail : n;
        std::memcpy(pch, gptr(), static_cast<size_t>(cDone));
        gbump(static_cast<int>(cDone));
    }
    bool fDirect = false;
    while (cDone < n) {
        int cGot = get(pch + cDone, clampInt(n - cDone));
        if (cGot <= 0)
            break;
        cDone += cGot;
        fDirect = true;
    }
    // The get area becomes just the slot holding the last direct byte. The next read then calls
    // underflow, which keeps that byte for sungetc.
    if (fDirect)
        keepForPutback(pch[cDone - 1]);
    return cDone;
}

}  // namespace QVdepHivro100
