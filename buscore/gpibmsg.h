// The bus messages: every request and answer of the controller ("gco"),
// device ("gdi") and test ("gti") protocols, numbered 4 to 36, and the four
// value structures embedded in them.
//
// Programs of both widths talk to the same driver with these structures, so
// their in-memory layout is fixed: the header and every field are unsigned
// 32-bit integers, value structures and times nest in place, no gaps, no
// pointers. The layouts are checked below.
//
// Each type is described once, by a field table (GPIB_FIELDS_<type>), and
// everything else is generated from it: the members, the constructor, the
// getters and chainable setters, the layout checks, the printers
// (gpibmsg_um.cpp), the wire form and the signature texts (gpibproto.*).
//
// Kernel-safe except the printers, declared inside `#ifndef QV_KERNEL`.
// The tables and the macros that generate from them are laid out by hand.
// clang-format off
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kiv.h"

#ifndef QV_KERNEL
#include <iosfwd>
#endif

namespace QVdepGpib100 {

using QVdepKiv100::KivControl;
using QVdepKiv100::Time;

// Bus error number of every answer (GpibResp::_eErr).
enum ErrE : uint32_t {
    E_OK = 0,         // success
    E_HWFAIL = 1,     // hardware failure
    E_ADR = 2,        // addressing error
    E_SAC = 3,        // the interface is not system controller
    E_NCIC = 4,       // the interface is not controller in charge
    E_CIC = 5,        // the interface is controller in charge
    E_TMO = 6,        // time-out
    E_STATE = 7,      // request not allowed in the protocol's state
    E_MEM = 8,        // out of memory
    E_TRANSFAIL = 9,  // transfer failed
    E_INUSE = 10,     // in use
    E_MSG = 11,       // invalid message
    E_NOL = 12,       // no listener
    E_DCL = 13,       // device clear received
    E_CAP = 14,       // capability missing
    E_ABO = 15,       // aborted
    CNT_E = 16,       // number of values
};

// Bus status flags of GpibResp::_fStat, GpibDeviceStatus::_fStat and the
// masks of GpibWait. The E_ flags are events, held until cleared.
enum StatE : uint32_t {
    F_LA = 0x001,    // addressed as listener
    F_TA = 0x002,    // addressed as talker
    F_CIC = 0x004,   // controller in charge
    F_ATN = 0x008,   // ATN asserted
    F_SC = 0x010,    // system controller
    F_REM = 0x020,   // remote state
    F_LOK = 0x040,   // local lockout
    E_SRQI = 0x100,  // service request seen while controller in charge
    E_DTAS = 0x200,  // device trigger received
    E_DCAS = 0x400,  // device clear received
};

// Bus line bits: GpibLnResp's line states and the mask GpibInfo::_fLinec.
enum LineE : uint32_t {
    L_DAV = 0x01,
    L_NDAC = 0x02,
    L_NRFD = 0x04,
    L_IFC = 0x08,
    L_REN = 0x10,
    L_SRQ = 0x20,
    L_ATN = 0x40,
    L_EOI = 0x80,
};

// Controller architecture of a card; printable names in mpszGcArch
// (gpibcards.h).
enum GcArchE : uint32_t {
    GCA_7210 = 0,  // the NEC uPD7210
    GCA_QC21 = 1,
    GCA_QC22 = 2,
    GCA_9914 = 3,  // a name only: no card uses it
    CNT_GCA = 4,
};

// ---------------------------------------------------------------------------
// Field tables
//
// GPIB_FIELDS_<T>(F, C) lists the own fields of T in declaration order as
// F(C, kind, name, wire width, argument, offset). The member is _<name>, the
// accessors are <name>; the offset is from the start of the message (of the
// structure, for a value structure). Kinds:
//   uint  unsigned 32-bit integer        argument: constructor value
//   flag  flag, true when not 0          argument: constructor value
//   enm   enumeration stored in 32 bits  argument: the enumeration type
//   eos   EOS byte, low 8 bits used      argument: unused
//   eos3  three EOS bytes _mp<name>[3]   argument: unused
//   tim   Time, 8 bytes                  argument: unused
//   sub   value structure                argument: the structure type
//
// GPIB_MSG_<T>(M) gives M(T, type number, base class, size); a type without a
// base of its own derives from KivControl. The wire form writes each field at
// its wire width (a structure or a time as its own fields in order); the
// signature element lists the non-structure fields first, then the
// structures.

// Value structures.
#define GPIB_FIELDS_GpibIfConf(F, C) \
    F(C, flag, fSc, 1, 0, 0)         \
    F(C, uint, iPa, 1, 0, 4)         \
    F(C, flag, fSa, 1, 0, 8)         \
    F(C, uint, iSa, 1, 0, 12)
#define GPIB_SIZE_GpibIfConf 16

#define GPIB_FIELDS_GpibTermOut(F, C) \
    F(C, eos, chEos, 1, 0, 0)         \
    F(C, flag, fEnd, 1, 0, 4)         \
    F(C, flag, fEoiEos, 1, 0, 8)      \
    F(C, flag, fEos7, 1, 0, 12)       \
    F(C, flag, fHighSpeed, 1, 0, 16)
#define GPIB_SIZE_GpibTermOut 20

// END ends a read unless a sender says otherwise; the EOS bytes start at 0
// so that no undefined byte reaches a receiver, the wire or a comparison.
#define GPIB_FIELDS_GpibTermIn(F, C) \
    F(C, uint, cEos, 1, 0, 0)        \
    F(C, flag, fDelEnd, 1, 1, 4)     \
    F(C, flag, fEos7, 1, 0, 8)       \
    F(C, eos3, chEos, 1, 0, 12)
#define GPIB_SIZE_GpibTermIn 24

#define GPIB_FIELDS_GpibInfo(F, C)  \
    F(C, enm, eArch, 1, GcArchE, 0) \
    F(C, uint, cIntr, 4, 0, 4)      \
    F(C, uint, fLinec, 4, 0, 8)
#define GPIB_SIZE_GpibInfo 12

// Messages.
#define GPIB_MSG_GpibNop(M) M(GpibNop, 4, KivControl, 8)
#define GPIB_FIELDS_GpibNop(F, C)

#define GPIB_MSG_GpibPeek(M) M(GpibPeek, 5, KivControl, 12)
#define GPIB_FIELDS_GpibPeek(F, C) \
    F(C, uint, iPort, 1, 0, 8)

#define GPIB_MSG_GpibPoke(M) M(GpibPoke, 6, GpibPeek, 16)
#define GPIB_FIELDS_GpibPoke(F, C) \
    F(C, uint, iVal, 1, 0, 12)

#define GPIB_MSG_GpibSta(M) M(GpibSta, 7, KivControl, 20)
#define GPIB_FIELDS_GpibSta(F, C) \
    F(C, uint, iStb, 2, 0, 8)     \
    F(C, flag, fMss, 1, 0, 12)    \
    F(C, flag, fNew, 1, 0, 16)

#define GPIB_MSG_GpibTrf(M) M(GpibTrf, 8, KivControl, 24)
#define GPIB_FIELDS_GpibTrf(F, C) \
    F(C, tim, tiTmo, 8, 0, 8)     \
    F(C, uint, iTrans, 4, 0, 16)  \
    F(C, flag, fLast, 1, 0, 20)

#define GPIB_MSG_GpibInit(M) M(GpibInit, 9, KivControl, 24)
#define GPIB_FIELDS_GpibInit(F, C) \
    F(C, sub, ifConfig, 0, GpibIfConf, 8)

#define GPIB_MSG_GpibFini(M) M(GpibFini, 10, KivControl, 8)
#define GPIB_FIELDS_GpibFini(F, C)

#define GPIB_MSG_GpibCmd(M) M(GpibCmd, 11, GpibTrf, 24)
#define GPIB_FIELDS_GpibCmd(F, C)

#define GPIB_MSG_GpibCwr(M) M(GpibCwr, 12, GpibTrf, 44)
#define GPIB_FIELDS_GpibCwr(F, C) \
    F(C, sub, termOut, 0, GpibTermOut, 24)

#define GPIB_MSG_GpibCrd(M) M(GpibCrd, 13, KivControl, 44)
#define GPIB_FIELDS_GpibCrd(F, C)       \
    F(C, sub, termIn, 0, GpibTermIn, 8) \
    F(C, tim, tiTmo, 8, 0, 32)          \
    F(C, uint, cMax, 4, 0, 40)

#define GPIB_MSG_GpibResp(M) M(GpibResp, 14, KivControl, 20)
#define GPIB_FIELDS_GpibResp(F, C) \
    F(C, enm, eErr, 4, ErrE, 8)    \
    F(C, uint, iErr, 4, 0, 12)     \
    F(C, uint, fStat, 4, 0, 16)

#define GPIB_MSG_GpibRdResp(M) M(GpibRdResp, 15, GpibResp, 28)
#define GPIB_FIELDS_GpibRdResp(F, C) \
    F(C, flag, fDel, 1, 0, 20)       \
    F(C, flag, fDelEnd, 1, 0, 24)

#define GPIB_MSG_GpibWrResp(M) M(GpibWrResp, 16, GpibResp, 24)
#define GPIB_FIELDS_GpibWrResp(F, C) \
    F(C, uint, cTrans, 4, 0, 20)

#define GPIB_MSG_GpibInfoResp(M) M(GpibInfoResp, 17, GpibResp, 32)
#define GPIB_FIELDS_GpibInfoResp(F, C) \
    F(C, sub, info, 0, GpibInfo, 20)

#define GPIB_MSG_GpibIfc(M) M(GpibIfc, 18, KivControl, 16)
#define GPIB_FIELDS_GpibIfc(F, C) \
    F(C, tim, ti, 8, 0, 8)

#define GPIB_MSG_GpibRen(M) M(GpibRen, 19, KivControl, 12)
#define GPIB_FIELDS_GpibRen(F, C) \
    F(C, flag, fSet, 1, 0, 8)

#define GPIB_MSG_GpibWait(M) M(GpibWait, 20, KivControl, 24)
#define GPIB_FIELDS_GpibWait(F, C) \
    F(C, tim, ti, 8, 0, 8)         \
    F(C, uint, fWait, 4, 0, 16)    \
    F(C, uint, fClear, 4, 0, 20)

#define GPIB_MSG_GpibLnReq(M) M(GpibLnReq, 21, KivControl, 8)
#define GPIB_FIELDS_GpibLnReq(F, C)

// The line states; GpibResp's status flags keep their own _fStat.
#define GPIB_MSG_GpibLnResp(M) M(GpibLnResp, 22, GpibResp, 24)
#define GPIB_FIELDS_GpibLnResp(F, C) \
    F(C, uint, fStat, 4, 0, 20)

#define GPIB_MSG_GpibCsm(M) M(GpibCsm, 23, KivControl, 16)
#define GPIB_FIELDS_GpibCsm(F, C) \
    F(C, flag, fCa, 1, 0, 8)      \
    F(C, flag, fTcs, 1, 0, 12)

#define GPIB_MSG_GpibIst(M) M(GpibIst, 24, KivControl, 12)
#define GPIB_FIELDS_GpibIst(F, C) \
    F(C, flag, fIst, 1, 0, 8)

#define GPIB_MSG_GpibRtl(M) M(GpibRtl, 25, KivControl, 8)
#define GPIB_FIELDS_GpibRtl(F, C)

#define GPIB_MSG_GpibPpc(M) M(GpibPpc, 26, KivControl, 16)
#define GPIB_FIELDS_GpibPpc(F, C) \
    F(C, flag, fEnable, 1, 0, 8)  \
    F(C, uint, fSPPP, 1, 0, 12)

#define GPIB_MSG_GpibRpp(M) M(GpibRpp, 27, KivControl, 8)
#define GPIB_FIELDS_GpibRpp(F, C)

#define GPIB_MSG_GpibRppResp(M) M(GpibRppResp, 28, GpibResp, 24)
#define GPIB_FIELDS_GpibRppResp(F, C) \
    F(C, uint, fPpr, 1, 0, 20)

#define GPIB_MSG_GpibAbo(M) M(GpibAbo, 29, KivControl, 8)
#define GPIB_FIELDS_GpibAbo(F, C)

#define GPIB_MSG_GpibDeviceStatus(M) M(GpibDeviceStatus, 30, KivControl, 12)
#define GPIB_FIELDS_GpibDeviceStatus(F, C) \
    F(C, uint, fStat, 4, 0, 8)

#define GPIB_MSG_GpibDeviceOutput(M) M(GpibDeviceOutput, 31, KivControl, 12)
#define GPIB_FIELDS_GpibDeviceOutput(F, C) \
    F(C, flag, fEND, 1, 0, 8)

#define GPIB_MSG_GpibDeviceEomAck(M) M(GpibDeviceEomAck, 32, KivControl, 8)
#define GPIB_FIELDS_GpibDeviceEomAck(F, C)

#define GPIB_MSG_GpibDeviceInitAck(M) M(GpibDeviceInitAck, 33, KivControl, 8)
#define GPIB_FIELDS_GpibDeviceInitAck(F, C)

#define GPIB_MSG_GpibDeviceInput(M) M(GpibDeviceInput, 34, GpibDeviceStatus, 16)
#define GPIB_FIELDS_GpibDeviceInput(F, C) \
    F(C, flag, fEND, 1, 0, 12)

#define GPIB_MSG_GpibDeviceEvent(M) M(GpibDeviceEvent, 35, GpibDeviceStatus, 16)
#define GPIB_FIELDS_GpibDeviceEvent(F, C) \
    F(C, uint, eEvent, 1, 0, 12)

#define GPIB_MSG_GpibDeviceStatusReport(M) M(GpibDeviceStatusReport, 36, KivControl, 20)
#define GPIB_FIELDS_GpibDeviceStatusReport(F, C) \
    F(C, uint, fStb, 1, 0, 8)                    \
    F(C, uint, fSre, 1, 0, 12)                   \
    F(C, uint, fForce, 1, 0, 16)

// Every value structure, and every message in type order (bases first).
#define GPIB_STRUCTS(X) X(GpibIfConf) X(GpibTermOut) X(GpibTermIn) X(GpibInfo)
#define GPIB_MESSAGES(X)                                                             \
    X(GpibNop) X(GpibPeek) X(GpibPoke) X(GpibSta) X(GpibTrf) X(GpibInit) X(GpibFini) \
    X(GpibCmd) X(GpibCwr) X(GpibCrd) X(GpibResp) X(GpibRdResp) X(GpibWrResp)         \
    X(GpibInfoResp) X(GpibIfc) X(GpibRen) X(GpibWait) X(GpibLnReq) X(GpibLnResp)     \
    X(GpibCsm) X(GpibIst) X(GpibRtl) X(GpibPpc) X(GpibRpp) X(GpibRppResp) X(GpibAbo) \
    X(GpibDeviceStatus) X(GpibDeviceOutput) X(GpibDeviceEomAck) X(GpibDeviceInitAck) \
    X(GpibDeviceInput) X(GpibDeviceEvent) X(GpibDeviceStatusReport)

// ---------------------------------------------------------------------------
// Generators: members, constructor values and accessors per field kind.

#define GPIB_DISPATCH_(what, kind) GPIB_##what##_##kind

#define GPIB_MEMBER(C, kind, name, w, arg, off) GPIB_DISPATCH_(MEMBER, kind)(name, arg)
#define GPIB_MEMBER_uint(name, arg) uint32_t _##name;
#define GPIB_MEMBER_flag(name, arg) uint32_t _##name;
#define GPIB_MEMBER_enm(name, arg) uint32_t _##name;
#define GPIB_MEMBER_eos(name, arg) uint32_t _##name;
#define GPIB_MEMBER_eos3(name, arg) uint32_t _mp##name[3];
#define GPIB_MEMBER_tim(name, arg) Time _##name;
#define GPIB_MEMBER_sub(name, arg) arg _##name;

// Integers and flags take their constructor value; times and structures are
// cleared by their own constructors.
#define GPIB_INIT(C, kind, name, w, arg, off) GPIB_DISPATCH_(INIT, kind)(name, arg)
#define GPIB_INIT_uint(name, arg) _##name = arg;
#define GPIB_INIT_flag(name, arg) _##name = arg;
#define GPIB_INIT_enm(name, arg) _##name = 0;
#define GPIB_INIT_eos(name, arg) _##name = 0;
#define GPIB_INIT_eos3(name, arg) _mp##name[0] = _mp##name[1] = _mp##name[2] = 0;
#define GPIB_INIT_tim(name, arg)
#define GPIB_INIT_sub(name, arg)

// Getters return the value (a flag as bool, an EOS byte as its low 8 bits, a
// time or structure by reference); setters store it (a flag as 0 or 1) and
// return the object, so calls can be chained.
#define GPIB_ACCESS(C, kind, name, w, arg, off) GPIB_DISPATCH_(ACCESS, kind)(C, name, arg)
#define GPIB_ACCESS_uint(C, name, arg)        \
    uint32_t name() const { return _##name; } \
    C& name(uint32_t v) {                     \
        _##name = v;                          \
        return static_cast<C&>(*this);        \
    }
#define GPIB_ACCESS_flag(C, name, arg)         \
    bool name() const { return _##name != 0; } \
    C& name(bool f) {                          \
        _##name = f ? 1u : 0u;                 \
        return static_cast<C&>(*this);         \
    }
#define GPIB_ACCESS_enm(C, name, arg)                      \
    arg name() const { return static_cast<arg>(_##name); } \
    C& name(arg e) {                                       \
        _##name = static_cast<uint32_t>(e);                \
        return static_cast<C&>(*this);                     \
    }
#define GPIB_ACCESS_eos(C, name, arg)                                                  \
    unsigned char name() const { return static_cast<unsigned char>(_##name & 0xFFu); } \
    C& name(unsigned char ch) {                                                        \
        _##name = ch;                                                                  \
        return static_cast<C&>(*this);                                                 \
    }
// The index of an EOS byte may come from a count that a sender chose: an
// index outside 0 to 2 reads as 0 and is not written.
#define GPIB_ACCESS_eos3(C, name, arg)                                                 \
    unsigned char name(int i) const {                                                  \
        return i >= 0 && i < 3 ? static_cast<unsigned char>(_mp##name[i] & 0xFFu) : 0; \
    }                                                                                  \
    C& name(int i, unsigned char ch) {                                                 \
        if (i >= 0 && i < 3) _mp##name[i] = ch;                                        \
        return static_cast<C&>(*this);                                                 \
    }
#define GPIB_ACCESS_tim(C, name, arg)            \
    const Time& name() const { return _##name; } \
    Time& name() { return _##name; }             \
    C& name(const Time& t) {                     \
        _##name = t;                             \
        return static_cast<C&>(*this);           \
    }
#define GPIB_ACCESS_sub(C, name, arg)           \
    const arg& name() const { return _##name; } \
    arg& name() { return _##name; }             \
    C& name(const arg& v) {                     \
        _##name = v;                            \
        return static_cast<C&>(*this);          \
    }

// ---------------------------------------------------------------------------
// Value structures

#define GPIB_DEFINE_STRUCT(T)                 \
    struct T {                                \
        T() { GPIB_FIELDS_##T(GPIB_INIT, T) } \
        GPIB_EXTRA_##T                        \
        GPIB_FIELDS_##T(GPIB_ACCESS, T)       \
        GPIB_FIELDS_##T(GPIB_MEMBER, T)       \
    };

#define GPIB_EXTRA_GpibIfConf
#define GPIB_EXTRA_GpibTermOut
#define GPIB_EXTRA_GpibTermIn
#define GPIB_EXTRA_GpibInfo                                  \
    GpibInfo(GcArchE eArch, uint32_t cIntr, uint32_t fLinec) \
        : _eArch(eArch), _cIntr(cIntr), _fLinec(fLinec) {}

GPIB_STRUCTS(GPIB_DEFINE_STRUCT)

// ---------------------------------------------------------------------------
// Messages
//
// Every message has the constructor (eType, s): callers pass the class's own
// type number and 0, and a size of 0 selects the class's own size. The
// header of a derived message therefore carries the derived size. The
// message's own bytes after the header are cleared first (the object's size,
// passed down the bases, bounds the clear whatever s says). No virtual
// functions; messages are built in place and copied by _size bytes.

// A derived message reaches its base through GpibBase_<base><derived>, which
// repeats the base's accessors with setters that return the derived message,
// so that chained calls keep the derived type. It adds no members.
template <class D>
using GpibBase_KivControl = KivControl;

#define GPIB_DEFINE_MSG(T) GPIB_MSG_##T(GPIB_DEFINE_MSG_)
#define GPIB_DEFINE_MSG_(T, type, Base, size)                                                    \
    struct T : GpibBase_##Base<T> {                                                              \
        static constexpr uint32_t c_eType = type;                                                \
        explicit T(int eType = type, size_t s = 0) : T(eType, s ? s : sizeof(T), sizeof(T)) {}   \
        GPIB_FIELDS_##T(GPIB_ACCESS, T)                                                          \
        GPIB_FIELDS_##T(GPIB_MEMBER, T)                                                          \
                                                                                                 \
    protected:                                                                                   \
        T(int eType, size_t s, size_t sObject) : GpibBase_##Base<T>(eType, s, sObject) {         \
            GPIB_FIELDS_##T(GPIB_INIT, T)                                                        \
        }                                                                                        \
    };                                                                                           \
    template <class D>                                                                              \
    struct GpibBase_##T : T {                                                                       \
        using T::T;                                                                                 \
        GPIB_FIELDS_##T(GPIB_ACCESS, D)                                                             \
    };

GPIB_MESSAGES(GPIB_DEFINE_MSG)

// ---------------------------------------------------------------------------
// Layout checks: sizes and the offset of every field, the same in 32-bit
// and 64-bit builds. offsetof on a derived message is well defined for these
// plain layouts (no virtual functions or virtual bases); the compiler only
// warns that the language does not promise it in general.

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif

#define GPIB_CHECK_FIELD(C, kind, name, w, arg, off) GPIB_DISPATCH_(CHECK, kind)(C, name, off)
#define GPIB_CHECK_uint(C, name, off) static_assert(offsetof(C, _##name) == off, #C "::_" #name);
#define GPIB_CHECK_flag GPIB_CHECK_uint
#define GPIB_CHECK_enm GPIB_CHECK_uint
#define GPIB_CHECK_eos GPIB_CHECK_uint
#define GPIB_CHECK_tim GPIB_CHECK_uint
#define GPIB_CHECK_sub GPIB_CHECK_uint
#define GPIB_CHECK_eos3(C, name, off) static_assert(offsetof(C, _mp##name) == off, #C "::_mp" #name);

#define GPIB_CHECK_STRUCT(T)                                        \
    static_assert(sizeof(T) == GPIB_SIZE_##T, #T " size");          \
    static_assert(std::is_trivially_copyable_v<T>, #T " copyable"); \
    GPIB_FIELDS_##T(GPIB_CHECK_FIELD, T)
#define GPIB_CHECK_MSG(T) GPIB_MSG_##T(GPIB_CHECK_MSG_)
#define GPIB_CHECK_MSG_(T, type, Base, size)                        \
    static_assert(sizeof(T) == size, #T " size");                   \
    static_assert(std::is_trivially_copyable_v<T>, #T " copyable"); \
    static_assert(std::is_base_of_v<KivControl, T>, #T " base");    \
    GPIB_FIELDS_##T(GPIB_CHECK_FIELD, T)

GPIB_STRUCTS(GPIB_CHECK_STRUCT)
GPIB_MESSAGES(GPIB_CHECK_MSG)

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Largest message: every message fits a control buffer.
inline constexpr size_t c_sizeGpibMax = 44;
static_assert(sizeof(GpibCrd) == c_sizeGpibMax && sizeof(GpibCwr) == c_sizeGpibMax);

// The size of the catalogue's message of type eType; 0 for a type the
// catalogue does not know.
constexpr size_t sizeGpibMsg(uint32_t eType) {
#define GPIB_SIZE_OF_(T, type, Base, size) \
    if (eType == (type)) return (size);
#define GPIB_SIZE_OF(T) GPIB_MSG_##T(GPIB_SIZE_OF_)
    GPIB_MESSAGES(GPIB_SIZE_OF)
#undef GPIB_SIZE_OF
#undef GPIB_SIZE_OF_
    return 0;
}
static_assert(sizeGpibMsg(GpibCwr::c_eType) == sizeof(GpibCwr) && sizeGpibMsg(0) == 0);

// ---------------------------------------------------------------------------
// Downcasts
//
// pX(control) returns the control as an X when its type number is X's own or
// that of a class derived from X, otherwise null (also for a null control).
// Only the type number is tested, never _size.

template <class X>
constexpr bool gpibAccepts(uint32_t eType) {
#define GPIB_ACCEPT_(T, type, Base, size) \
    || (eType == type && (std::is_same_v<X, T> || std::is_same_v<X, Base>))
#define GPIB_ACCEPT(T) GPIB_MSG_##T(GPIB_ACCEPT_)
    return false GPIB_MESSAGES(GPIB_ACCEPT);
#undef GPIB_ACCEPT
#undef GPIB_ACCEPT_
}

#define GPIB_DOWNCAST(T)                                                                              \
    inline T* p##T(KivControl* control) {                                                             \
        return control && gpibAccepts<T>(control->_eType) ? static_cast<T*>(control) : nullptr;       \
    }                                                                                                 \
    inline const T* p##T(const KivControl* control) {                                                 \
        return control && gpibAccepts<T>(control->_eType) ? static_cast<const T*>(control) : nullptr; \
    }
GPIB_MESSAGES(GPIB_DOWNCAST)
#undef GPIB_DOWNCAST

// True for a GpibFini (type 10).
inline bool isGpibFini(const KivControl* control) {
    return control && control->_eType == GpibFini::c_eType;
}

// ---------------------------------------------------------------------------
// Printers (gpibmsg_um.cpp)
//
// A message prints its base part first (the control header, "size=<dec>
// type=0x<hex>", which leaves the stream in hexadecimal), then each own
// field as " name=value": integers in the stream's current base, a time as
// "<sec>:<nsec>" (which switches the stream to decimal), a structure with its
// own printer. EOS bytes print as numbers.

#ifndef QV_KERNEL
#define GPIB_DECLARE_PRINTER(T) std::ostream& operator<<(std::ostream& os, const T& v);
GPIB_STRUCTS(GPIB_DECLARE_PRINTER)
GPIB_MESSAGES(GPIB_DECLARE_PRINTER)
#undef GPIB_DECLARE_PRINTER
#endif

}  // namespace QVdepGpib100
// clang-format on
