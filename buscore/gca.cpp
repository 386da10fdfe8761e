// Controller chip access: register window, shadows, reset, status, lines
// and the one-byte transfer primitives.
#include "gca.h"

#include "gcatext.h"

namespace QVdepGpib100 {

// ---------------------------------------------------------------- Regs

#if defined(QV_GCA_PORT_IO)
Regs::Regs(intptr_t lAddr) : _ioBase(static_cast<int32_t>(lAddr)) {}
#else
// Both forms keep the base cut to 32 bits for addr() and print. The memory form also uses the full
// address as the register window, and a null address makes isGood false.
Regs::Regs(intptr_t lAddr)
    : _ioBase(static_cast<int32_t>(lAddr)), _pMemIo(reinterpret_cast<volatile uint32_t*>(lAddr)) {}
#endif

// ------------------------------------------------------- static tables

const bool GifCard::mpfIma[4][16] = {
    // GCA_7210: IMR1, IMR2
    {false, true, true, false, false, false, false, false, false, false, false, false, false, false, false,
     false},
    // GCA_QC21: IMR1, IMR2 and the extension masks 9, 10
    {false, true, true, false, false, false, false, false, false, true, true, false, false, false, false,
     false},
    // GCA_QC22: IMR1, IMR2 and the extension masks 9, 11
    {false, true, true, false, false, false, false, false, false, true, false, true, false, false, false,
     false},
    // GCA_9914: none
    {false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
     false},
};

// reset masks registers 0 to 7 with mpucMask on QC21, or with mpucMask7210 otherwise, and compares
// them with mpucRegsDef. A 0x00 mask entry leaves that register out of the check.
const unsigned char GifCard::mpucMask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
const unsigned char GifCard::mpucMask7210[8] = {0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char GifCard::mpucRegsDef[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// For each line, in the order of mpfNi, these give the bit in the line register on QC21 (register
// 19) and on QC22 (register 12). fLines turns each set bit into the matching mpfNi bit.
const unsigned char GifCard::mpfVgc[8] = {0x02, 0x04, 0x01, 0x80, 0x20, 0x10, 0x40, 0x08};
const unsigned char GifCard::mpfQC24[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
// NRFD, NDAC, DAV, EOI, SRQ, ATN, REN, IFC in the NI-488.2 line layout.
const unsigned char GifCard::mpfNi[8] = {0x04, 0x02, 0x01, 0x80, 0x20, 0x40, 0x10, 0x08};

// ------------------------------------------------------------- GifCard

GifCard::GifCard(intptr_t lAddr, intptr_t eArch, int fIntr, KivTimerSched* pts)
    : KivCard(pts),
      Regs(lAddr),
      _mpis{},
      _mpisRef{0xFF, 0xFF, 0xFF, 0xFF},
      _mpIst{},
      _mpIsh{},
      _mpor{},
      _mpoa{},
      _pua(nullptr),
      _eArch(static_cast<int32_t>(eArch)),
      _fSc(false),
      _fIntr(fIntr != 0),
      _eInfo(0) {
    // The chip is reset only through a usable window. The result is dropped here; a failed check
    // leaves its cause in _eInfo.
    if (isGood())
        reset(false);
}

GifCard::~GifCard() {
    if (isGood())
        reset(false);
}

bool GifCard::isIma(int i) const {
    // Architecture values of 4 and up index no table row: they are driven as
    // a plain uPD7210. Registers outside 0..15 are never mask registers.
    if (i < 0 || i >= 16)
        return false;
    int a = (_eArch >= 0 && _eArch < 4) ? _eArch : static_cast<int>(GCA_7210);
    return mpfIma[a][i];
}

// Polls up to n times and returns 1 as soon as the masked bits are all clear (fSet 0) or any is
// set (fSet nonzero). isCic and isCac use 1000 polls.
int GifCard::r_loop(int i, int m, int fSet, int n) const {
    for (int k = 0; k < n; ++k) {
        int v = read(i) & m;
        if (fSet ? v != 0 : v == 0)
            return 1;
    }
    return 0;
}

void GifCard::outreg(int i, int v) {
    _mpor[i] = static_cast<unsigned char>(v);
    // The value always lands in _mpor. Mask registers reach the chip only in interrupt mode, so in
    // polled mode the chip masks stay as reset left them, while i_check still filters by the
    // shadow.
    if (_fIntr || !isIma(i))
        write(i, v);
}

void GifCard::outaux(int code, int fClear, int fSet) {
    // Bits 5 to 7 of code pick one of eight aux shadows. For example, outaux(0x80, 0x03, 0x01) on
    // shadow 4 holding 0 clears bits 0 and 1, sets bit 0 and writes 0x81.
    unsigned char& sh = _mpoa[(code >> 5) & (MAX_AUX - 1)];
    sh = static_cast<unsigned char>((sh & ~fClear) | fSet);
    write(5, sh | code);
}

int GifCard::i_read(int i) {
    int v = read(i);
    _mpIst[i] = static_cast<unsigned char>(v);
    return v;
}

int GifCard::i_check(int i) {
    int v = i_read(i);
    // Bits stay in _mpIsh until i_clr, so an event seen once is not lost; the result keeps only
    // the bits enabled in _mpor.
    _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] | v);
    return v & _mpor[i];
}

int GifCard::i_clr(int i, int m) {
    int v = _mpIsh[i] & m;
    _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] & ~m);
    return v;
}

int GifCard::i_get(int i, int m) {
    _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] | i_read(i));
    return i_clr(i, m);
}

// Reads at most cSpin + 1 times; cSpin 0 is a single poll. It returns the fWait bits seen, then
// clears the fClear bits whether or not they came.
int GifCard::i_spin(int i, int fWait, int fClear, int cSpin) {
    for (int k = 0; k <= cSpin; ++k) {
        _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] | i_read(i));
        if (_mpIsh[i] & fWait)
            break;
    }
    int v = _mpIsh[i] & fWait;
    _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] & ~fClear);
    return v;
}

void GifCard::is_clear() {
    for (unsigned char& b : _mpis)
        b = 0;
}

bool GifCard::getIsChange() {
    bool f = false;
    for (int k = 0; k < MAX_IREG; ++k) {
        if (_mpis[k] != _mpisRef[k])
            f = true;
        // The reference starts at 0xFF and the snapshot at 0, so the first call reports a change.
        _mpisRef[k] = _mpis[k];
    }
    return f;
}

int GifCard::reset(bool fSc) {
    _fSc = fSc;
    for (int k = 0; k < MAX_REG; ++k)
        _mpIsh[k] = _mpor[k] = 0;
    for (unsigned char& b : _mpoa)
        b = 0;

    write(5, 0x02);  // chip reset
    write(1, 0);     // interrupt masks off on the chip in every mode
    write(2, 0);
    if (isvGpib()) {
        write(5, 0x0A);
        write(9, 0);
        write(10, 0);
    }

    // On a mismatch _eInfo holds the value plus 256 times the register. For example, 0x10 read
    // from register 3 gives 0x310.
    const unsigned char* mask = isvGpib() ? mpucMask : mpucMask7210;
    for (int i = 0; i < 8; ++i) {
        int v = read(i);
        if ((v & mask[i]) != mpucRegsDef[i]) {
            _eInfo = v + 256 * i;
            return -1;
        }
    }
    _eInfo = 0;
    return 0;
}

int GifCard::getStatE() const {
    int a = read(4);
    int st = 0;
    if (a & 0x04)
        st |= F_LA;
    if (a & 0x02)
        st |= F_TA;
    if (a & 0x80)
        st |= F_CIC;
    // This bit is inverted: F_ATN is set when bit 6 of register 4 is clear.
    if (!(a & 0x40))
        st |= F_ATN;
    if (_fSc)
        st |= F_SC;
    if (_mpIst[2] & 0x10)
        st |= F_REM;
    if (_mpIst[2] & 0x20)
        st |= F_LOK;
    // E_SRQI needs the latched bit and controller-in-charge at the time of the call.
    if ((_mpIsh[2] & 0x40) && (a & 0x80))
        st |= E_SRQI;
    if (_mpIsh[1] & 0x20)
        st |= E_DTAS;
    if (_mpIsh[1] & 0x08)
        st |= E_DCAS;
    return st;
}

int GifCard::fLines() const {
    const unsigned char* tab;
    int v;
    if (isvGpib()) {
        v = read(19);
        tab = mpfVgc;
    } else if (isQuick()) {
        v = read(12);
        tab = mpfQC24;
    } else {
        return 0;
    }
    int r = 0;
    for (int k = 0; k < 8; ++k)
        if (v & tab[k])
            r |= mpfNi[k];
    return r;
}

int GifCard::sendData(KivBuf* buf, const GpibTermOut& to, int cSpin) {
    // Returns 0 with nothing to send, or when DO did not come within the spin; no byte is taken in
    // either case.
    if (buf->sgetc() == -1)
        return 0;
    if (!i_spin(1, 0x02, 0x02, cSpin))
        return 0;  // wait for DO, consume it
    int c = buf->sbumpc_checked();
    // EOI goes out only with the buffer's last byte and only when the terminator asks for it. The
    // command is written before the data byte.
    if (buf->sgetc() == -1 && to.fEnd())
        outcmd(0x06);  // EOI with the last byte
    outdat(c);
    return 1;
}

int GifCard::recvData(KivBuf* buf, const GpibTermIn& ti, int cSpin, int fHoldLast) {
    if (!buf->canput())
        return 0;
    if (!i_spin(1, 0x01, 0x01, cSpin))
        return 0;  // wait for DI, consume it
    if (fHoldLast && !buf->canputnext())
        outaux(0x80, 0x03, 0x01);  // HLDA on the last byte
    int c = indat();
    buf->sputc(c);

    // The structure holds three EOS characters; a larger count never makes
    // the compare run past them.
    int cEos = static_cast<int>(ti.cEos() > 3 ? 3 : ti.cEos());
    // END completes the byte. END is dropped from the shadow only when neither END nor EOS ends
    // the read, so the caller keeps reading.
    if (_mpIsh[1] & 0x10) {
        if (!ti.fDelEnd() && cEos == 0)
            i_clr(1, 0x10);  // END ignored
        return 1;
    }
    if (cEos >= 2) {
        // Compares EOS positions cEos - 1 down to 1; position 0 is never compared here.
        for (int k = cEos - 1; k >= 1; --k) {
            if ((c & 0xFF) == ti.chEos(k)) {
                i_set(1, 0x10);  // as if the chip had matched EOS
                return 1;
            }
        }
        // With no match the held byte is released, unless the buffer is already full.
        if (buf->canput())
            outcmd(0x03);  // release the byte HLDA held
    }
    return 1;
}

int GifCard::interrupt(int iCtx) {
    // Every interrupt register of the architecture is read, so its bits latch in _mpIsh even when
    // the driver is not called.
    int r = i_check(1) | i_check(2);
    if (isvGpib()) {
        r |= i_check(9) | i_check(10);
    } else if (isQuick()) {
        r |= i_check(9) | i_check(11);
    }
    if (!r)
        return 0;
    // Returns 1 for an enabled event even when no driver is current.
    if (KivDriver* pud = pudCur())
        pud->interrupt(iCtx);
    return 1;
}

int GifCard::timer(int iCtx, const Time& t) {
    KivDriver* pud = pudCur();
    return pud ? pud->timer(iCtx, t) : 0;
}

char* GifCard::print(char* pch, int cb) {
    GcaText t(pch, cb);
    // An architecture outside 0..3 prints under the name at index 0.
    t.str(mpszGcArch[(_eArch >= 0 && _eArch < 4) ? _eArch : 0]).ch(' ');
    t.hex(static_cast<uint32_t>(_ioBase)).ch(' ');
    t.hex(_mpIsh[1]).ch('/').hex(_mpor[1]).ch(' ');
    t.hex(_mpIsh[2]).ch('/').hex(_mpor[2]).ch(' ');
    return t.end();
}

}  // namespace QVdepGpib100
