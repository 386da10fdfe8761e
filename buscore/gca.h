// The interface card of the bus core: the register window of its GPIB
// controller chip (uPD7210 register set, plus the extension registers of the
// maker's QC21 and QC22 architectures), the shadow copies the protocol
// drivers work on, the chip reset with its presence check, the dispatch of
// interrupt and timer to the current driver, the bus status word, the bus
// line states and the two one-byte transfer primitives.
//
// Kernel-safe: no exceptions, no allocation, no iostreams (the stream
// printer lives in gca_um.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpibcards.h"
#include "gpibmsg.h"
#include "kiv.h"
#include "kiv_driver.h"
#include "kivflat.h"
#include "smm.h"

// The kernel driver reaches the chip through port I/O; every other build
// (the shared library) through a memory-mapped window.
#if defined(QV_KERNEL) && !defined(QV_GCA_PORT_IO)
#define QV_GCA_PORT_IO 1
#endif
#if defined(QV_GCA_PORT_IO)
#include "plat_kernel.h"
#endif

namespace QVdepGpib100 {

using QVdepHivro100::Counter;
using QVdepHivro100::SmM;
using QVdepKiv100::__SZ_DATA_MAX;
using QVdepKiv100::DownE;
using QVdepKiv100::KivAdapt;
using QVdepKiv100::KivBuf;
using QVdepKiv100::KivCard;
using QVdepKiv100::KivChannel;
using QVdepKiv100::KivDriver;
using QVdepKiv100::KivMsg;
using QVdepKiv100::KivProto;
using QVdepKiv100::KivTimerSched;

// Register window of the controller chip. Two forms, chosen at build time:
// the port form (QV_GCA_PORT_IO, the kernel driver's form) reaches register
// i at I/O port base + i; the memory form reaches it as the 32-bit word at
// byte offset 4 * i of a mapped window.
class Regs {
public:
    explicit Regs(intptr_t lAddr);

#if defined(QV_GCA_PORT_IO)
    int read(int i) const {
        return READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<intptr_t>(_ioBase) + i));
    }
    void write(int i, int v) const {
        WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<intptr_t>(_ioBase) + i), static_cast<UCHAR>(v));
    }
    bool isGood() const { return true; }
#else
    int read(int i) const { return static_cast<int>(_pMemIo[i] & 0xFFu); }
    void write(int i, int v) const { _pMemIo[i] = static_cast<uint32_t>(v); }
    bool isGood() const { return _pMemIo != nullptr; }
#endif
    intptr_t addr() const { return _ioBase; }

protected:
    int32_t _ioBase;
#if !defined(QV_GCA_PORT_IO)
    volatile uint32_t* _pMemIo;
#endif
};

class GifCard : public KivCard, public Regs {
public:
    enum {
        MAX_IREG = 4,  // interrupt registers: size of the status snapshot
        MAX_REG = 24,  // registers with shadows
        MAX_AUX = 8,   // auxiliary register shadows
        F_ALL = 255,   // all bits: clear mask that replaces a whole aux register
        _END = 256
    };

    // Which registers are interrupt-mask registers, per architecture; only
    // registers 0 to 15 are listed, 16 and up never are.
    static const bool mpfIma[4][16];
    static const unsigned char mpucMask[8];
    static const unsigned char mpucMask7210[8];
    static const unsigned char mpucRegsDef[8];
    static const unsigned char mpfVgc[8];
    static const unsigned char mpfQC24[8];
    static const unsigned char mpfNi[8];

    GifCard(intptr_t lAddr, intptr_t eArch, int fIntr, KivTimerSched* pts);
    ~GifCard() override;
    GifCard(const GifCard&) = delete;
    GifCard& operator=(const GifCard&) = delete;

    // Identity.
    int eArch() const { return _eArch; }
    bool isvGpib() const { return _eArch == GCA_QC21; }
    bool isQuick() const { return _eArch == GCA_QC22; }
    bool isSc() const { return _fSc; }
    bool isIntr() const { return _fIntr; }
    bool isGood() const { return Regs::isGood(); }
    bool isIma(int i) const;
    bool isIntReg(int i) const { return isIma(i); }
    int fLinec() const { return (isvGpib() || isQuick()) ? 255 : 0; }
    static int cNecClk() { return 8; }
    int eInfo() const { return _eInfo; }
    void setInfo(int v) { _eInfo = v; }

    // Raw register access (no shadows).
    int r_read(int i) const { return read(i); }
    int r_test(int i, int m) const { return read(i) & m; }
    int r_loop(int i, int m, int fSet, int n) const;
    bool isCic() const { return r_loop(4, 0x80, 1, 1000) != 0; }
    bool isCac() const { return r_loop(4, 0x40, 0, 1000) != 0; }
    int indat() const { return read(0); }
    void outdat(int v) const { write(0, v); }
    void outspoll(int v) const { write(3, v); }
    void outcmd(int v) const { write(5, v); }
    void outeos(int v) const { write(7, v); }

    // Registers with shadows.
    void outreg(int i, int v);
    void outaux(int code, int fClear, int fSet);
    int i_read(int i);
    int i_check(int i);
    int i_was(int i, int m) const { return _mpIsh[i] & m; }
    int i_last(int i, int m) const { return _mpIst[i] & m; }
    int i_clr(int i, int m);
    void i_set(int i, int m) { _mpIsh[i] = static_cast<unsigned char>(_mpIsh[i] | m); }
    int i_get(int i, int m);
    int i_spin(int i, int fWait, int fClear, int cSpin);
    void is_clear();
    bool getIsChange();

    // Shadow views for diagnostics and tests.
    int written(int i) const { return _mpor[i]; }
    int auxShadow(int code) const { return _mpoa[(code >> 5) & (MAX_AUX - 1)]; }

    // Chip-level operations.
    int reset(bool fSc);
    int getStatE() const;
    int fLines() const;
    int sendData(KivBuf* buf, const GpibTermOut& to, int cSpin);
    int recvData(KivBuf* buf, const GpibTermIn& ti, int cSpin, int fHoldLast);

    int interrupt(int iCtx) override;
    int timer(int iCtx, const Time& t) override;
    char* print(char* pch, int cb) override;

private:
    // Tests reach the snapshot through this; nothing in the product does.
    friend struct GifCardSnapshotProbe;

    unsigned char _mpis[MAX_IREG];
    unsigned char _mpisRef[MAX_IREG];
    unsigned char _mpIst[MAX_REG];
    unsigned char _mpIsh[MAX_REG];
    unsigned char _mpor[MAX_REG];
    unsigned char _mpoa[MAX_AUX];
    const KivAdapt* _pua;
    int32_t _eArch;
    bool _fSc;
    bool _fIntr;
    int32_t _eInfo;
    Counter _ctIntr;
};

#ifndef QV_KERNEL
// The text of print, made in an 80-byte buffer.
std::ostream& operator<<(std::ostream& os, GifCard& gc);
#endif

}  // namespace QVdepGpib100
