// The settings of a unit: ibask and ibconfig with their option tables for
// devices and boards, and the single settings ibpad, ibsad, ibtmo, ibeos
// and ibeot.
//
// A setting is stored in the unit and takes effect at its next bus
// operation: a board's new address or controller role makes its next call
// reopen the bus connection (readyClient). Every call that changes a
// setting returns the previous value in iberr, so that the caller can put
// it back, with the ibsta computed before the new value is stored. ibask
// needs no bus connection and answers also for an unbound device entry or a
// busy board.
#include "ifis.h"

using namespace QVdepGpib100;
using QVdepKiv100::Time;

namespace {

// The EOS word bits ibeos accepts.
constexpr uint32_t c_eosMask = 0xFF | EOS_REOS | EOS_XEOS | EOS_BIN;

}  // namespace

// ---------------------------------------------------------------------------
// Option tables

bool IfUnit::sharedSetting(int32_t opt, Setting* ps) {
    switch (opt) {
    case IbcPAD: ps->pField = &_iPad; return true;
    case IbcSAD: ps->pField = &_iSad; return true;
    case IbcTMO: ps->pField = &_iTmo; return true;
    case IbcEOT: ps->flag = UF_EOT; return true;
    case IbcEOSrd: ps->flag = UF_REOS; return true;
    case IbcEOSwrt: ps->flag = UF_XEOS; return true;
    case IbcEOScmp: ps->flag = UF_BIN; return true;
    case IbcEOSchar: ps->pField = &_iEos; return true;
    case IbcReadAdjust: ps->flag = UF_RDADJ; return true;
    case IbcWriteAdjust: ps->flag = UF_WRADJ; return true;
    default: return false;
    }
}

bool IfDev::devSetting(int32_t opt, Setting* ps) {
    switch (opt) {
    case IbcREADDR: ps->flag = UF_READDR; return true;
    case IbcSPollTime: ps->pField = &_iSPollTime; return true;
    case IbcUnAddr: ps->flag = UF_UNADDR; return true;
    default: return sharedSetting(opt, ps);
    }
}

// The board options that ibconfig forwards to a board call (IbcSC, IbcSRE,
// IbcIst, IbcRsv) are read here as the flag or field that call keeps.
bool IfBoard::boardSetting(int32_t opt, Setting* ps) {
    switch (opt) {
    case IbcPPC: ps->flag = UF_PPC; return true;
    case IbcAUTOPOLL: ps->flag = UF_AUTOPOLL; return true;
    case IbcCICPROT: ps->flag = UF_CICPROT; return true;
    case IbcSC: ps->flag = UF_SC; return true;
    case IbcSRE: ps->flag = UF_REN; return true;
    case IbcPP2: ps->flag = UF_PP2; return true;
    case IbcTIMING: ps->pField = &_iTiming; return true;
    case IbcDMA: ps->flag = UF_DMA; return true;
    case IbcSendLLO: ps->flag = UF_SENDLLO; return true;
    case IbcPPollTime: ps->pField = &_iPPollTime; return true;
    case IbcEndBitIsNormal: ps->flag = UF_ENDNORM; return true;
    case IbcHSCableLength: ps->pField = &_iHsCableLength; return true;
    case IbcIst: ps->flag = UF_IST; return true;
    case IbcRsv: ps->pField = &_iRsv; return true;
    default: return sharedSetting(opt, ps);
    }
}

// ---------------------------------------------------------------------------
// ibask, ibconfig

StatusTriple IfUnit::askSetting(const Setting& s, int32_t* pv) {
    *pv = s.flag != 0 ? (test(s.flag) ? 1 : 0) : *s.pField;
    return StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED);
}

StatusTriple IfUnit::configSetting(const Setting& s, int32_t v) {
    const StatusTriple st(unitStatus(0), s.flag != 0 ? (test(s.flag) ? 1 : 0) : *s.pField, ST_UNCHANGED);
    if (s.flag != 0) {
        assign(s.flag, v != 0);
    } else {
        *s.pField = v;
    }
    return st;
}

StatusTriple IfDev::ask(int32_t opt, int32_t* pv) {
    beginCall();
    Setting s;
    if (pv == nullptr) {
        return badArg();
    }
    if (opt == IbaBNA) {
        *pv = _iib;
        return StatusTriple(0, ST_UNCHANGED, ST_UNCHANGED);
    }
    if (!devSetting(opt, &s)) {
        return badArg();
    }
    return askSetting(s, pv);
}

StatusTriple IfDev::config(int32_t opt, int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    Setting s;
    if (!devSetting(opt, &s)) {
        return badArg();
    }
    return configSetting(s, v);
}

StatusTriple IfBoard::ask(int32_t opt, int32_t* pv) {
    beginCall();
    Setting s;
    if (pv == nullptr || !boardSetting(opt, &s)) {
        return badArg();
    }
    return askSetting(s, pv);
}

StatusTriple IfBoard::config(int32_t opt, int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    switch (opt) {
    case IbcSC: return rsc(v);
    case IbcSRE: return sre(v);
    case IbcIst: return ist(v);
    case IbcRsv: return rsv(v);
    default: break;
    }
    Setting s;
    if (!boardSetting(opt, &s)) {
        return badArg();
    }
    const StatusTriple st = configSetting(s, v);
    if (opt == IbcAUTOPOLL) {
        // Forget an SRQ that the driver latched while nobody swept, so that
        // only a new request counts; the outcome is not the caller's.
        _pClient->wait(E_SRQI, Time(), true);
    }
    return st;
}

// ---------------------------------------------------------------------------
// Single settings

StatusTriple IfUnit::pad(int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    if (v < 0 || v > 30) {
        return badArg();
    }
    const StatusTriple st(unitStatus(0), _iPad, ST_UNCHANGED);
    _iPad = v;
    return st;
}

StatusTriple IfUnit::sad(int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    if (v != 0 && (v < BC_MSA || v > 0x7F)) {
        return badArg();
    }
    const StatusTriple st(unitStatus(0), _iSad, ST_UNCHANGED);
    _iSad = v;
    return st;
}

StatusTriple IfUnit::tmo(int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    const StatusTriple st(unitStatus(CMPL), _iTmo, ST_UNCHANGED);
    _iTmo = v;
    return st;
}

StatusTriple IfUnit::eos(uint32_t v) {
    if (readyCheck()) {
        return refused();
    }
    if ((v & ~c_eosMask) != 0) {
        return badArg();
    }
    uint32_t prev = static_cast<uint32_t>(_iEos) & 0xFF;
    prev |= test(UF_REOS) ? uint32_t(EOS_REOS) : 0u;
    prev |= test(UF_XEOS) ? uint32_t(EOS_XEOS) : 0u;
    prev |= test(UF_BIN) ? uint32_t(EOS_BIN) : 0u;
    const StatusTriple st(unitStatus(0), static_cast<int32_t>(prev), ST_UNCHANGED);
    _iEos = static_cast<int32_t>(v & 0xFF);
    assign(UF_REOS, (v & EOS_REOS) != 0);
    assign(UF_XEOS, (v & EOS_XEOS) != 0);
    assign(UF_BIN, (v & EOS_BIN) != 0);
    return st;
}

StatusTriple IfUnit::eot(int32_t v) {
    if (readyCheck()) {
        return refused();
    }
    const StatusTriple st(unitStatus(0), test(UF_EOT) ? 1 : 0, ST_UNCHANGED);
    assign(UF_EOT, v != 0);
    return st;
}
