// A Win32 program on the simulated PC with the kernel driver loaded: machine
// descriptions of the bus cards, and a channel helper over the framework's
// kernel transport.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpibmsg.h"
#include "gpibproto.h"
#include "instrument.h"
#include "kiv_user.h"
#include "ktest.h"
#include "machine.h"
#include "win32sim.h"

namespace drvtest {

using namespace QVdepGpib100;
using QVdepKiv100::KivCall;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::KivIoc;
using QVdepKiv100::KivKernel;
using QVdepKiv100::KivProto;
using QVdepKiv100::Time;

// The protocols as the user side knows them.
const KivProto& gcoProto();
const KivProto& gdiProto();
const KivProto& gtiProto();

// A machine description of one card of the given type (0 to 7), with an
// instrument at address 1 that answers "*IDN?".
qvsim::CardDesc cardOfType(uint32_t type, int index = 0);
extern const char* const c_szIdn;
// A USB adapter (card type 7) of the given variant (hw/ezusb.h), with the
// same instrument on its bus.
qvsim::CardDesc usbAdapter(int index = 0, const char* szVariant = "fx2");

// Boots a machine with these cards, the driver from the build tree and the
// given debug mask in its service key (none: no "Debug" value).
void boot(const std::vector<qvsim::CardDesc>& cards, int64_t debug = 0x3FF);

// "\\.\QVGPIB_LCL_<n>"
std::string devicePath(int n);
HANDLE openChannel(const std::string& path, DWORD access = 0);

// An answer: its control and its data.
struct Answer {
    bool ok = false;
    DWORD err = 0;
    KivControlBuf ucb;
    std::string data;
    uint32_t eType() const { return ucb._eType; }
    const GpibResp* resp() const { return pGpibResp(&ucb); }
    uint32_t eErr() const { return resp() ? uint32_t(resp()->eErr()) : 0xFFFFu; }
};

// Exchange of one request (with data) for its answer through a call.
Answer xch(KivCall& call, const KivControl& uc, const std::string& data = "", size_t cbRoom = 512);
// A put, then a get.
bool put(KivCall& call, const KivControl& uc, const std::string& data = "");
Answer get(KivCall& call, size_t cbRoom = 512);

// Messages.
GpibInit mkInit(bool fSc, int pad);
GpibCmd mkCmd(uint32_t iTrans, bool fLast);
GpibCwr mkWr(uint32_t iTrans, bool fLast, bool fEnd);
GpibCrd mkRd(uint32_t cMax);
GpibWait mkWait(Time ti, uint32_t fWait, uint32_t fClear = 0);
std::string talkTo(int pad);
std::string listenFrom(int pad);

// The machine's instrument at a card's address 1.
qvhw::Instrument& instrument(size_t card, int pad = 1);

// Fixture: boots the default bus cards once per suite.
class DriverTest : public ::testing::Test {
protected:
    void TearDown() override {
        qvsim::ktest::clearHooks();
        qvwin32::clearFaults();
    }
};

}  // namespace drvtest
