// The user side of the framework: call objects that put messages down to a
// channel of a card and get its answers, and the factories that make them.
//
// A device string chooses the transport: "kernel:" followed by a device path
// selects the kernel factory, whose calls talk to the kernel driver through
// I/O controls on a channel file. Factory implementations register
// themselves in a small process-wide table while the library is loaded.
#pragma once

#include "failable.h"
#include "kiv.h"
#include "kivioc.h"
#include "plat_user.h"

namespace QVdepKiv100 {

using QVdepHivro100::Failables;

// One channel of a card as a user-mode program sees it.
class KivCall : public Failables {
public:
    explicit KivCall(const KivProto* pup) : _pup(pup) {}
    KivCall(const KivCall&) = delete;
    KivCall& operator=(const KivCall&) = delete;

    const KivProto* pup() const { return _pup; }

    // Sends one control with the data pud describes (its data length).
    virtual const Failables& putMsg(const KivControl* puc, const KivData* pud) = 0;
    // Receives one control into puc and its data into the room pud offers;
    // on success pud's data length is the number of bytes that arrived.
    virtual const Failables& getMsg(KivControlBuf* puc, KivData* pud) = 0;
    // putMsg, then getMsg unless the put failed.
    virtual const Failables& xchMsg(const KivControl* pucd, const KivData* pudd, KivControlBuf* pucu,
                                    KivData* pudu);
    virtual bool canPut();
    virtual ~KivCall();

protected:
    const KivProto* _pup;
};

// Makes calls for the channels of one device.
class Factory {
public:
    // On success *ppum holds the new call (owned by the caller); on failure
    // the result carries the failure and *ppum is null.
    virtual Failables createKiv(KivCall** ppum, const KivProto* pup, int iChan) = 0;
    virtual ~Factory();
};

// Makes factories for the device strings it accepts.
class FactoryImplementation {
public:
    explicit FactoryImplementation(const char* szName) : _szName(szName) {}
    FactoryImplementation(const FactoryImplementation&) = delete;
    FactoryImplementation& operator=(const FactoryImplementation&) = delete;

    const char* szName() const { return _szName; }
    // A new factory (owned by the caller), or null when szMode is not this
    // implementation's.
    virtual Factory* createFactory(const char* szMode, const char* szArg) = 0;
    virtual ~FactoryImplementation();

protected:
    const char* _szName;
};

// The process-wide table of factory implementations. The table is
// zero-initialised static storage, so registration works whatever the order
// in which the library's static objects are built.
class Factories {
public:
    enum { C_SLOT = 4, C_SLOT_USED = 3 };

    // Into the first free slot of the first three; none free: assertion.
    void registerFactoryImplementation(FactoryImplementation* pfi);
    // The first factory that a registered implementation makes for szArg
    // (mode: the whole string, argument: the text after its first colon);
    // null when none accepts it.
    Factory* createFactory(const char* szArg);

    static FactoryImplementation* mpPff[C_SLOT];
};

// Field i of sz: field 0 is the whole string; field i >= 1 is the text after
// the i-th colon that has at least one character after it, up to the end of
// the string; an empty text when there are fewer such colons.
const char* szField(const char* sz, int i);

// The kernel transport.
class FactoryImplementationKernel : public FactoryImplementation {
public:
    explicit FactoryImplementationKernel(Factories* pfa);
    // A FactoryKernel for szArg when szMode begins with 'k'.
    Factory* createFactory(const char* szMode, const char* szArg) override;
};

class FactoryKernel : public Factory {
public:
    explicit FactoryKernel(const char* szPath);
    FactoryKernel(const FactoryKernel&) = delete;
    FactoryKernel& operator=(const FactoryKernel&) = delete;
    ~FactoryKernel() override;

    const char* szPath() const { return _szPath; }
    // Opens channel '0' + iChan of pup on the device.
    Failables createKiv(KivCall** ppum, const KivProto* pup, int iChan) override;

protected:
    char* _szPath;
};

// A call over a channel file of the kernel driver.
class KivKernel : public KivCall {
public:
    // Opens the channel file szDev\<protocol name>\szChan and passes the
    // protocol check; a failure is recorded in the status.
    KivKernel(const KivProto* pup, const char* szDev, const char* szChan);
    ~KivKernel() override;

    const Failables& putMsg(const KivControl* puc, const KivData* pud) override;
    const Failables& getMsg(KivControlBuf* puc, KivData* pud) override;
    const Failables& xchMsg(const KivControl* pucd, const KivData* pudd, KivControlBuf* pucu,
                            KivData* pudu) override;
    bool canPut() override;

    HANDLE h() const { return _h; }

protected:
    // One synchronous request with the block as input and output buffer;
    // on failure the status takes szFail and the system's error number.
    bool ioctl(DWORD dwCode, KivIoc* pioc, const char* szFail);

    HANDLE _h;
};

// Builds the channel path "%s\%s\%s" into pch (c_cchChannelPath characters);
// false when it does not fit.
bool formChannelPath(char* pch, const char* szDev, const char* szProto, const char* szChan);

// Opens the channel file szDev\<protocol name>\szChan and passes the
// protocol check with pup's signature text. A failure is recorded in *pfa
// ("can't open", "DeviceIoControl(prochk) failed" and the system's number)
// as E_BAD when fBad is set, else as E_FAIL. The result is the open handle,
// also when only the check failed (its owner closes it), or
// INVALID_HANDLE_VALUE.
HANDLE openChannelFile(const KivProto* pup, const char* szDev, const char* szChan, Failables* pfa, bool fBad);

// The kernel factory's registration in this library's table.
extern Factories g_factories;

}  // namespace QVdepKiv100
