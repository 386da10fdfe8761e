// Stand-ins for the unit operations that the settings, device, board and
// IEEE 488.2 calls bring to IfUnit and IfBoard: the exports call these until
// those operations exist, then the operations themselves. The settings
// store the value with the unit's range checks; every other operation
// answers that the library cannot do it yet.
#pragma once

#include "ibstatus.h"
#include "ifis.h"

namespace interim {

inline StatusTriple notYet() { return StatusTriple(ERR, ECAP, ST_UNCHANGED); }

inline StatusTriple pad(IfUnit& u, int v) {
    if (v < 0 || v > 30) {
        return StatusTriple(u.unitStatus(ERR), EARG, ST_UNCHANGED);
    }
    const int32_t prev = u.pad();
    u.setPad(v);
    return StatusTriple(u.unitStatus(0), prev, ST_UNCHANGED);
}
inline StatusTriple sad(IfUnit& u, int v) {
    if (v != 0 && (v < 0x60 || v > 0x7F)) {
        return StatusTriple(u.unitStatus(ERR), EARG, ST_UNCHANGED);
    }
    const int32_t prev = u.sad();
    u.setSad(v);
    return StatusTriple(u.unitStatus(0), prev, ST_UNCHANGED);
}
inline StatusTriple tmo(IfUnit& u, int v) {
    const int32_t prev = u.tmo();
    u.setTmo(v);
    return StatusTriple(u.unitStatus(CMPL), prev, ST_UNCHANGED);
}
inline StatusTriple eot(IfUnit& u, int v) {
    const int32_t prev = u.test(UF_EOT) ? 1 : 0;
    u.assign(UF_EOT, v != 0);
    return StatusTriple(u.unitStatus(0), prev, ST_UNCHANGED);
}
inline StatusTriple eos(IfUnit& u, int v) {
    if ((static_cast<uint32_t>(v) & ~0x1CFFu) != 0) {
        return StatusTriple(u.unitStatus(ERR), EARG, ST_UNCHANGED);
    }
    u.setEos(v & 0xFF);
    u.assign(UF_REOS, (v & 0x400) != 0);
    u.assign(UF_XEOS, (v & 0x800) != 0);
    u.assign(UF_BIN, (v & 0x1000) != 0);
    return StatusTriple(u.unitStatus(0), 0, ST_UNCHANGED);
}

}  // namespace interim
