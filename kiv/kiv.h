// Messages, buffers, time and protocols of the message-interface framework.
//
// A message has a control part (a small structure that begins with its own
// size and type) and a data part of up to 512 bytes. Message buffers are
// preallocated storage that channels move between their chains; a
// KivMemStruct describes a caller's buffer; Time is the framework's time
// value. KivProto names a protocol by its signature text and marshals the
// framework's own message types.
//
// Everything in this header is kernel-safe except the declarations inside
// `#ifndef QV_KERNEL` (stream output and std::string/streambuf helpers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "list.h"
#include "wire.h"

#ifndef QV_KERNEL
#include <iosfwd>
#include <string>
#endif

namespace QVdepKiv100 {

using QVdepHivro100::ChainIterator;
using QVdepHivro100::ChainRaw;
using QVdepHivro100::Failable;
using QVdepHivro100::Link;
using QVdepHivro100::xistream;
using QVdepHivro100::xostream;

// Size of the data area of every message buffer.
inline constexpr size_t __SZ_DATA_MAX = 512;

// ---------------------------------------------------------------------------
// Buffer descriptors

// A caller's buffer: limits first, base last. This order is the layout of
// the I/O-control block, so it must not change.
struct KivMemStruct {
    char* _pchLimBuf;  // one past the last byte of the buffer
    char* _pchLimDat;  // one past the last valid data byte
    char* _pchBase;    // start of the buffer
};
static_assert(sizeof(KivMemStruct) == 3 * sizeof(void*), "three pointers, no gaps");
static_assert(offsetof(KivMemStruct, _pchLimBuf) == 0);
static_assert(offsetof(KivMemStruct, _pchLimDat) == sizeof(void*));
static_assert(offsetof(KivMemStruct, _pchBase) == 2 * sizeof(void*));

// A descriptor object for a caller's buffer.
class KivData : public KivMemStruct {
public:
    // Base pch, both limits at pch + s.
    KivData(char* pch, size_t s);

    // Data limit = base + the data length of m.
    void setSize(const KivMemStruct& m);

    size_t cData() const { return size_t(_pchLimDat - _pchBase); }
    size_t cMax() const { return size_t(_pchLimBuf - _pchBase); }
    char* pchBase() const { return _pchBase; }
    char* pchLimBuf() const { return _pchLimBuf; }
    char* pchLimDat() const { return _pchLimDat; }
};
static_assert(sizeof(KivData) == sizeof(KivMemStruct));

// ---------------------------------------------------------------------------
// Controls

// Header of every control message; plain structure for the flat interface.
struct KivControlStruct {
    uint32_t _size;   // size in bytes of the whole control, header included
    uint32_t _eType;  // message type; 0 to 2 belong to the framework
};
static_assert(sizeof(KivControlStruct) == 8);
static_assert(offsetof(KivControlStruct, _size) == 0);
static_assert(offsetof(KivControlStruct, _eType) == 4);

// Base of every control message type. Message types derive from it and are
// built in place in a control buffer; they pass their own type and size.
class KivControl : public KivControlStruct {
public:
    // Sets type and size; s may differ from the object's own size.
    KivControl(int eType, size_t s);

    size_t size() const { return _size; }
    unsigned eType() const { return _eType; }
    bool isType(unsigned e) const { return _eType == e; }

    // Descriptor of the control's own _size bytes.
    KivData kv();

protected:
    // For a derived control of sObject bytes (its sizeof): sets type and size
    // and clears the sObject - 8 bytes after the header, so a control built
    // in place over an earlier message carries none of its bytes (derived
    // constructors then set their own fields). Only the object itself is
    // cleared, whatever size s the header claims.
    KivControl(int eType, size_t s, size_t sObject);
};
static_assert(sizeof(KivControl) == 8);

// Equal sizes and equal bytes over the size.
bool operator==(const KivControl& a, const KivControl& b);

// Wire form: the type as one byte. Readers of derived types read only their
// fields, the type byte having been read already to choose the type.
xostream& xmarshal(xostream& xo, const KivControl& uc);
xistream& xunmarsh(xistream& xi, KivControl& uc);

// Storage for any control of up to 136 bytes (header plus 128 bytes).
class KivControlBuf : public KivControl {
public:
    enum : uint32_t {
        cbStore = 128,        // storage bytes after the header
        cbTransport = 128,    // bytes a transport may carry (see kvBuf)
        cbMax = 8 + cbStore,  // largest control the buffer holds
    };

    // Type 0, size 136, storage filled with 0xA5 (never-written bytes).
    KivControlBuf();
    KivControlBuf(const KivControlBuf&) = default;
    KivControlBuf& operator=(const KivControlBuf& ucb) { return *this = static_cast<const KivControl&>(ucb); }

    // Copies uc._size bytes of uc, header included.
    KivControlBuf& operator=(const KivControl& uc);

    // The first 128 bytes of the buffer, as offered to a transport.
    KivData kvBuf();

    char _mpch[cbStore];
};
static_assert(sizeof(KivControlBuf) == 136);

// ---------------------------------------------------------------------------
// Data cursor

// A cursor over a message's data area: the read limit while reading, the
// write limit while writing.
class KivBuf {
public:
    // The area of s bytes from pchBase; empty.
    KivBuf(char* pchBase, size_t s);

    // Prepare for writing s bytes / reading c bytes: cursor at the start,
    // data limit at start + s. The limit must lie within the area.
    void setLimit(size_t s);
    void setCount(size_t c);
    void setSize(const KivMemStruct& m);

    int sgetc() const { return _pch < _pchLimDat ? int(static_cast<unsigned char>(*_pch)) : -1; }
    int sbumpc_checked() { return static_cast<unsigned char>(*_pch++); }
    bool canput() const { return _pch < _pchLimDat; }
    bool canputnext() const { return _pch + 1 < _pchLimDat; }
    void sputc(int c) { *_pch++ = static_cast<char>(c); }

    size_t cDone() const { return size_t(_pch - _pchBase); }
    size_t cMax() const { return size_t(_pchLimBuf - _pchBase); }
    char* pchBase() const { return _pchBase; }

    char* _pchBase;
    char* _pchLimBuf;
    char* _pchLimDat;
    char* _pch;
};

// ---------------------------------------------------------------------------
// Messages

// A message: a control and a data cursor; it sits on exactly one chain of
// its channel.
class KivMsg : public Link {
public:
    KivMsg() : _puc(nullptr), _pub(nullptr) {}
    KivMsg(const KivMsg&) = delete;
    KivMsg& operator=(const KivMsg&) = delete;
    ~KivMsg() override;

    void init(KivControl* puc, KivBuf* pub) {
        _puc = puc;
        _pub = pub;
    }
    KivControl* puc() const { return _puc; }
    KivBuf* pub() const { return _pub; }
    KivBuf* pug() const { return _pub; }  // reading an incoming message
    KivBuf* pup() const { return _pub; }  // filling an outgoing message

    KivControl* _puc;
    KivBuf* _pub;
};

// A complete message with its own storage: control buffer and 512 data bytes.
class KivMsgBuf : public KivMsg, public KivBuf, public KivControlBuf {
public:
    KivMsgBuf();
    KivMsgBuf& operator=(const KivControl& uc) {
        KivControlBuf::operator=(uc);
        return *this;
    }

    char _mpchData[__SZ_DATA_MAX];
};

// The flat interface's names for a buffer of each direction.
typedef KivMsgBuf KivMsgDownBuf;
typedef KivMsgBuf KivMsgUpBuf;

// Copying between caller buffers and messages ("kiv_driver" assertions).
// Message data (cDone bytes) to the start of pud; pud's data limit follows.
void copy(KivData* pud, const KivMsgBuf* pmu);
// pud's data into the message, prepared for reading.
void copy(KivMsgBuf* pum, const KivData* pud);

// Moves the remaining bytes of pug, at most min(sMax, 512); returns the count.
size_t getbuf(char* pchBase, size_t sMax, KivBuf* pug);
// Moves at most min(s, 512) bytes into pup; returns the count.
size_t putbuf(KivBuf* pup, const char* pchBase, size_t s);

// ---------------------------------------------------------------------------
// Time

struct KivTimespec {
    uint32_t tv_sec;
    uint32_t tv_nsec;
};
static_assert(sizeof(KivTimespec) == 8);

// Seconds and nanoseconds; normalised when tv_nsec is below 10^9.
class Time : public KivTimespec {
public:
    Time() : KivTimespec{0, 0} {}
    Time(unsigned s, unsigned ns) : KivTimespec{s, ns} {}
    Time(const KivTimespec& ts) : KivTimespec(ts) {}  // NOLINT: implicit by design
};
static_assert(sizeof(Time) == 8);

// Sum, normalised; past the largest time it saturates to 4294967295:999999999.
Time operator+(const Time& a, const Time& b);
bool operator>=(const Time& a, const Time& b);
bool operator==(const Time& a, const Time& b);

// Wire form: seconds, then nanoseconds, 4 bytes each.
xostream& xmarshal(xostream& xo, const Time& ti);
xistream& xunmarsh(xistream& xi, Time& ti);

// ---------------------------------------------------------------------------
// Protocols

// A protocol: a short name and a signature text that describes every message
// type. A server accepts a client whose text is a prefix of its own.
class KivProto {
public:
    KivProto(const char* szProto, const char* szName) : _szProto(szProto), _szName(szName) {}

    const char* szProto() const { return _szProto; }
    const char* szName() const { return _szName; }

    // Builds in place at target the message of header's type and reads its
    // fields (target may be header itself). The base knows types 0 to 2.
    virtual xistream& unmarsh(xistream& xi, const KivControl& header, KivControl* target) const;
    // Writes the control's type byte, then its fields.
    virtual xostream& marshal(xostream& xo, const KivControl* control) const;
    virtual ~KivProto();

    // True when szClient is a prefix of (or equal to) szServer.
    static bool match(const char* szServer, const char* szClient);
    bool match(const char* szClient) const { return match(_szProto, szClient); }

protected:
    const char* _szProto;
    const char* _szName;
};

// Asymmetric: the client's signature is a prefix of the server's.
bool operator==(const KivProto& server, const KivProto& client);

// ---------------------------------------------------------------------------
// User-mode helpers and printers

#ifndef QV_KERNEL
// "size=<dec> type=0x<hex>"; leaves the stream in hexadecimal mode.
std::ostream& operator<<(std::ostream& os, const KivControl& uc);
// The control, a blank, the address of the data cursor, end of line.
std::ostream& operator<<(std::ostream& os, const KivMsgBuf& mb);
// "<sec>:<nsec>" in decimal.
std::ostream& operator<<(std::ostream& os, const Time& ti);

// Moves every remaining byte of pug into psb; returns the count.
size_t getbuf(std::streambuf* psb, KivBuf* pug);
// Moves at most min(length, 512) bytes of sg into pup; returns the count.
size_t putbuf(KivBuf* pup, const std::string& sg);
#endif

}  // namespace QVdepKiv100

// Flat forms of the protocol operations (plain exported names).
extern "C" {
const char* KivProto_szProto(const QVdepKiv100::KivProto* pup);
const char* KivProto_szName(const QVdepKiv100::KivProto* pup);
// 1 when the NUL-terminated text at pchClient is a prefix of the server's
// signature text, else 0; sClient is not used.
int KivProto_match(const QVdepKiv100::KivProto* pupServer, const char* pchClient, size_t sClient);
}
