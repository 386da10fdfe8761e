// The protocol programs of the simulated USB adapter: what the images
// "gco", "gdi" and "gti" do on the adapter's microcontroller. Each runs the
// bus core on the adapter's controller chip and carries its messages over
// the adapter's bulk endpoints in the wire form of the protocol: the host
// sends a control frame, then a data frame (empty when there is no data);
// every answer goes up as a data frame, then a control frame.
//
// Built as a library of its own (hw_ezusb_fw) that exports only
// qvEzFwStart: the bus core inside it, with its register access routed to
// the adapter's chip, stays invisible to the programs that load it.
#include "ezusb_fw.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "gkiv_c.h"
#include "kivflat.h"
#include "plat_kernel.h"
#include "wire.h"

namespace {

using QVdepHivro100::xistream;
using QVdepHivro100::xostream;
using QVdepKiv100::KivCard;
using QVdepKiv100::KivChanKern;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivControlStruct;
using QVdepKiv100::KivDriver;
using QVdepKiv100::KivEnvC;
using QVdepKiv100::KivIter;
using QVdepKiv100::KivMemInfo;
using QVdepKiv100::KivMsgBuf;
using QVdepKiv100::KivProto;
using QVdepKiv100::KivTimespec;

enum { CTX_HOST = 0, CTX_INTR = 666, CTX_TIMER = 333 };
// Where the bus core finds the chip: any base will do, the port calls
// below reach the chip of the program that runs.
constexpr int32_t kChipBase = 0x300;
constexpr int kMaxBlocks = 64;

class Program;
// The program that runs now: the bus core's callbacks and port accesses
// carry no context of their own.
Program* s_pCur = nullptr;

class Enter {
public:
  explicit Enter(Program* p) : _pPrev(s_pCur) { s_pCur = p; }
  ~Enter() { s_pCur = _pPrev; }
  Enter(const Enter&) = delete;
  Enter& operator=(const Enter&) = delete;

private:
  Program* _pPrev;
};

class Program final : public qvhw::EzFwProgram {
public:
  Program(qvhw::EzFwHost* host, uint32_t iDriver);
  ~Program() override;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool isGood() const { return _fGood; }
  qvhw::EzFwHost* host() const { return _host; }

  bool takeFrame(int chan, const uint8_t* data, size_t size) override;
  void interrupt() override;
  uint64_t tickPeriod() const override { return 1000000000ull / uint64_t(kvGpib._tps); }
  void tick() override;

  static void cbTime(KivTimespec* pts);
  static void cbSigGet(int iCtx, void* ph);
  static void cbSigPut(int iCtx, void* ph);

private:
  struct Chan {
    Program* prog = nullptr;
    int i = 0;
    KivChanKern* pcn = nullptr;
    bool fControl = false;   // a control frame came; its data frame is next
    bool fSkipData = false;  // the control frame was bad: drop its data frame
    KivControlBuf ucb;
  };
  struct BlockFree {
    void operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }
  };

  void drain(int iCtx);

  qvhw::EzFwHost* _host;
  const KivProto* _pup = nullptr;
  KivCard* _pkc = nullptr;
  Chan _mpch[2];
  std::vector<std::unique_ptr<void, BlockFree>> _blocks;
  bool _fGood = false;
};

const KivEnvC c_env = {&Program::cbTime, &Program::cbSigGet, &Program::cbSigPut};

Program::Program(qvhw::EzFwHost* host, uint32_t iDriver) : _host(host) {
  Enter e(this);
  QVdepKiv100::KivMod* pum = &kvGpib;
  _pup = pum->_puDd[iDriver]._pup;
  KivMemInfo mpmi[kMaxBlocks];
  int cmi = pum->_pFgetMem_KivCard(pum, mpmi, kMaxBlocks);
  if (cmi <= 0) return;
  for (int i = 0; i < cmi; ++i) {
    mpmi[i]._p = ::operator new(mpmi[i]._s, std::align_val_t(16));
    std::memset(mpmi[i]._p, 0, mpmi[i]._s);
    _blocks.emplace_back(mpmi[i]._p);
  }
  void* pArg = reinterpret_cast<void*>(static_cast<intptr_t>(host->chipArch()));
  _pkc = static_cast<KivCard*>(pum->_pFnew_KivCard(pum, &c_env, mpmi, cmi, pArg, kChipBase));
  KivIter itd;
  KivCard_startIterDrivers(_pkc, &itd);
  KivDriver* pudOpen = nullptr;
  uint32_t d = 0;
  for (KivDriver* pud; (pud = KivCard_iterateDrivers(_pkc, &itd)) != nullptr; ++d) {
    if (d != iDriver) continue;
    pudOpen = pud;
    KivIter itc;
    KivDriver_startIterChannels(pud, &itc);
    for (int c = 0; c < 2; ++c) {
      auto* pcn = static_cast<KivChanKern*>(KivDriver_iterateChannels(pud, &itc));
      if (pcn == nullptr) return;
      _mpch[c].prog = this;
      _mpch[c].i = c;
      _mpch[c].pcn = pcn;
      KivChanKern_setHandle(pcn, &_mpch[c]);
    }
  }
  _fGood = pudOpen != nullptr && KivDriver_init(pudOpen) == 0;
  if (_fGood) drain(CTX_HOST);
}

// The microcontroller stops: nothing of the bus core runs again, its
// memory simply goes.
Program::~Program() = default;

bool Program::takeFrame(int chan, const uint8_t* data, size_t size) {
  if (chan < 0 || chan > 1 || _mpch[chan].pcn == nullptr) return true;
  Enter e(this);
  Chan& ch = _mpch[chan];
  if (!ch.fControl && !ch.fSkipData) {
    std::stringbuf sb(std::string(reinterpret_cast<const char*>(data), size), std::ios_base::in);
    xistream xi(&sb);
    unsigned eType = 0;
    xi.getInt1(eType);
    ch.ucb._eType = eType;
    _pup->unmarsh(xi, ch.ucb, &ch.ucb);
    if (xi.isGood())
      ch.fControl = true;
    else
      ch.fSkipData = true;
    return true;
  }
  if (ch.fSkipData) {
    ch.fSkipData = false;
    return true;
  }
  if (!KivChanKern_canput(ch.pcn)) return false;
  KivMsgBuf* pmb = KivChanKern_allocDownBuf(ch.pcn);
  if (pmb == nullptr) return false;
  std::memcpy(KivMsgDownBuf_pControl(pmb), &ch.ucb, ch.ucb._size);
  size_t cb = std::min(size, KivMsgDownBuf_sizeDataMax(pmb));
  if (cb != 0) std::memcpy(KivMsgDownBuf_pData(pmb), data, cb);
  KivMsgDownBuf_setDataLim(pmb, cb);
  ch.fControl = false;
  KivChanKern_putDownBuf(ch.pcn, CTX_HOST, pmb);
  drain(CTX_HOST);
  return true;
}

void Program::interrupt() {
  Enter e(this);
  KivCard_interrupt(_pkc, CTX_INTR);
  drain(CTX_INTR);
}

void Program::tick() {
  Enter e(this);
  KivTimespec ts;
  cbTime(&ts);
  KivCard_timer(_pkc, CTX_TIMER, &ts);
  drain(CTX_TIMER);
}

void Program::drain(int iCtx) {
  for (Chan& ch : _mpch) {
    if (ch.pcn == nullptr) continue;
    while (KivChanKern_canget(ch.pcn)) {
      KivMsgBuf* pmb = KivChanKern_getUpBuf(ch.pcn);
      if (pmb == nullptr) break;
      const auto* pcs = KivMsgUpBuf_pControl(pmb);
      std::stringbuf sb(std::ios_base::out);
      xostream xo(&sb);
      _pup->marshal(xo, static_cast<const KivControl*>(pcs));
      // A control the protocol cannot write goes up empty: the host then
      // reports a malformed answer instead of waiting for ever.
      std::string wire = xo.isGood() ? sb.str() : std::string();
      _host->sendFrame(ch.i, reinterpret_cast<const uint8_t*>(KivMsgUpBuf_pData(pmb)), KivMsgUpBuf_sizeData(pmb));
      _host->sendFrame(ch.i, reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
      KivChanKern_releaseUpBuf(ch.pcn, iCtx, pmb);
    }
  }
}

void Program::cbTime(KivTimespec* pts) {
  uint64_t t = s_pCur != nullptr ? s_pCur->host()->now() : 0;
  pts->tv_sec = static_cast<uint32_t>(t / 1000000000ull);
  pts->tv_nsec = static_cast<uint32_t>(t % 1000000000ull);
}

void Program::cbSigGet(int, void*) {
  // Answers are collected when the bus core returns (drain).
}

void Program::cbSigPut(int, void* ph) {
  Chan* pch = static_cast<Chan*>(ph);
  if (pch != nullptr && pch->prog != nullptr) pch->prog->host()->outReady(pch->i);
}

}  // namespace

// The bus core's register access: the chip of the program that runs.
extern "C" UCHAR NTAPI READ_PORT_UCHAR(PUCHAR Port) {
  intptr_t off = reinterpret_cast<intptr_t>(Port) - kChipBase;
  if (s_pCur == nullptr || off < 0) return 0xFF;
  return s_pCur->host()->readReg(static_cast<uint32_t>(off));
}

extern "C" VOID NTAPI WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) {
  intptr_t off = reinterpret_cast<intptr_t>(Port) - kChipBase;
  if (s_pCur == nullptr || off < 0) return;
  s_pCur->host()->writeReg(static_cast<uint32_t>(off), Value);
}

extern "C" qvhw::EzFwProgram* qvEzFwStart(const char* szImage, qvhw::EzFwHost* host) {
  static bool s_fModule = false;
  if (!s_fModule) {
    kvGpib._pFct();
    s_fModule = true;
  }
  QVdepKiv100::KivMod* pum = &kvGpib;
  for (uint32_t d = 0; d < pum->_cDriver; ++d) {
    const KivProto* pup = pum->_puDd[d]._pup;
    if (pup == nullptr || std::strcmp(pup->szName(), szImage) != 0) continue;
    auto p = std::make_unique<Program>(host, d);
    return p->isGood() ? p.release() : nullptr;
  }
  return nullptr;
}
