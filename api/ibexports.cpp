// The ib* exports that work on a unit: each logs its call line, finds the
// unit of its descriptor with the lookup the call needs (board or device,
// devices only, boards only), calls the unit's operation and publishes the
// status the operation returns. A descriptor that finds no unit is ERR with
// EDVR, counts unchanged, and reaches no unit and no bus.
#include "ibslot.h"
#include "callline.h"
#include "nigpib.h"

using namespace callline;

// ---------------------------------------------------------------- board or device

int WINAPI ibask(int ud, int option, int* value) {
    // UnitFromUd tries a board first: a plain number 0 to 7 opens its board without taking a
    // reference, and a board descriptor finds only a board that is already open. Otherwise it
    // looks for a device entry, bound to a board or not.
    logLine(askCall, ud, option, value);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.ask(option, value); });
}

int WINAPI ibconfig(int ud, int option, int value) {
    logLine(configCall, ud, option, value);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.config(option, value); });
}

int WINAPI ibloc(int ud) {
    logLine(udCall, "ibloc", ud);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.loc(); });
}

// A device is sent PPC and v. A board keeps sense and line v & 15 as its local configuration and
// returns the previous UF_PPC in iberr.
int WINAPI ibppc(int ud, int v) {
    logLine(udValueCall, "ibppc", ud, v);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.ppc(v); });
}

// A device waits for RQS by autopoll. A result left waiting by ibrda, ibwrta or ibcmda is
// collected here.
int WINAPI ibwait(int ud, int mask) {
    logLine(waitCall, ud, mask);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.wait(mask); });
}

int WINAPI ibeos(int ud, int v) {
    logLine(udValueCall, "ibeos", ud, v);
    // 0x140A asks for reads that end on character 0x0A, compared in all 8 bits: EOS_BIN 0x1000 and
    // EOS_REOS 0x400, with the character in the low byte.
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.eos(static_cast<uint32_t>(v)); });
}

int WINAPI ibeot(int ud, int v) {
    logLine(udValueCall, "ibeot", ud, v);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.eot(v); });
}

int WINAPI ibpad(int ud, int v) {
    logLine(udValueCall, "ibpad", ud, v);
    // On a board, the next readiness check finds busAddr unlike the open connection's own address
    // and reopens the connection at the new address.
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.pad(v); });
}

int WINAPI ibsad(int ud, int v) {
    logLine(udValueCall, "ibsad", ud, v);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.sad(v); });
}

int WINAPI ibtmo(int ud, int v) {
    logLine(udValueCall, "ibtmo", ud, v);
    // The code is stored as given and timeFromTmo clamps it on use, so 25 waits 1000 s and -1
    // waits the 129600 s of TNONE.
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.tmo(v); });
}

// Counts are signed 32-bit values here; the units take them unsigned and
// refuse one that was negative.
int WINAPI ibrd(int ud, void* buffer, LONG count) {
    logLine(udBufCall, "ibrd", ud, buffer, count);
    // -1 arrives as 0xFFFFFFFF, which is above INT32_MAX, and is refused. A null buffer passes
    // only with count 0.
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.rd(buffer, static_cast<uint32_t>(count)); });
}

int WINAPI ibrda(int ud, void* buffer, LONG count) {
    logLine(udBufCall, "ibrda", ud, buffer, count);
    // The read ends inside the call. Its result waits in the unit with UF_BUSY set until ibwait
    // collects it or ibstop drops it.
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.rda(buffer, static_cast<uint32_t>(count)); });
}

int WINAPI ibwrt(int ud, const void* buffer, LONG count) {
    logLine(udBufCall, "ibwrt", ud, buffer, count);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.wrt(buffer, static_cast<uint32_t>(count)); });
}

int WINAPI ibwrta(int ud, const void* buffer, LONG count) {
    logLine(udBufCall, "ibwrta", ud, buffer, count);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.wrta(buffer, static_cast<uint32_t>(count)); });
}

int WINAPI ibln(int ud, int pad, int sad, short* listen) {
    logLine(lnCall, ud, pad, sad, listen);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.ln(pad, sad, listen); });
}

int WINAPI ibstop(int ud) {
    logLine(udCall, "ibstop", ud);
    return publishOn(UnitFromUd(ud), [&](IfUnit& u) { return u.stop(); });
}

// ---------------------------------------------------------------- devices only

int WINAPI ibclr(int ud) {
    logLine(udCall, "ibclr", ud);
    // Only device descriptors find a unit here, so a board descriptor or a plain board number
    // gives EDVR. An entry bound to no board still reaches its unit, which answers for itself.
    return publishOn(DevFromUd(ud), [&](IfDev& d) { return d.clr(); });
}

int WINAPI ibpct(int ud) {
    logLine(udCall, "ibpct", ud);
    return publishOn(DevFromUd(ud), [&](IfDev& d) { return d.pct(); });
}

int WINAPI ibrsp(int ud, char* spr) {
    logLine(byteResultCall, "ibrsp", ud, spr);
    // A status byte queued by autopoll is returned before any serial poll is made.
    return publishOn(DevFromUd(ud), [&](IfDev& d) { return d.rsp(spr); });
}

int WINAPI ibtrg(int ud) {
    logLine(udCall, "ibtrg", ud);
    return publishOn(DevFromUd(ud), [&](IfDev& d) { return d.trg(); });
}

// ---------------------------------------------------------------- boards only

int WINAPI ibrpp(int ud, char* ppr) {
    logLine(byteResultCall, "ibrpp", ud, ppr);
    // Here a plain board number opens its board, and a board descriptor finds only an open slot's
    // board. A device descriptor finds nothing.
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.rpp(ppr); });
}

int WINAPI ibcac(int ud, int v) {
    logLine(udValueCall, "ibcac", ud, v);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.cac(v); });
}

int WINAPI ibcmd(int ud, const void* commands, LONG count) {
    logLine(udBufCall, "ibcmd", ud, commands, count);
    return publishOn(BoardFromUd(ud),
                     [&](IfBoard& b) { return b.cmd(commands, static_cast<uint32_t>(count)); });
}

int WINAPI ibcmda(int ud, const void* commands, LONG count) {
    logLine(udBufCall, "ibcmda", ud, commands, count);
    return publishOn(BoardFromUd(ud),
                     [&](IfBoard& b) { return b.cmda(commands, static_cast<uint32_t>(count)); });
}

int WINAPI ibdma(int ud, int v) {
    logLine(udValueCall, "ibdma", ud, v);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.dma(v); });
}

int WINAPI ibgts(int ud, int v) {
    logLine(udValueCall, "ibgts", ud, v);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.gts(v); });
}

int WINAPI ibist(int ud, int v) {
    logLine(udValueCall, "ibist", ud, v);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.ist(v); });
}

int WINAPI iblines(int ud, short* lines) {
    logLine(linesCall, ud, lines);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.lines(lines); });
}

int WINAPI ibrsc(int ud, int v) {
    logLine(udValueCall, "ibrsc", ud, v);
    // The next readiness check compares the new role with the open connection's and reopens the
    // connection in that role.
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.rsc(v); });
}

int WINAPI ibrsv(int ud, int v) {
    logLine(udValueCall, "ibrsv", ud, v);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.rsv(v); });
}

int WINAPI ibsic(int ud) {
    logLine(udCall, "ibsic", ud);
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.sic(); });
}

int WINAPI ibsre(int ud, int v) {
    logLine(udValueCall, "ibsre", ud, v);
    // After a reopen, readyClient reasserts REN only while the board's UF_REN is set.
    return publishOn(BoardFromUd(ud), [&](IfBoard& b) { return b.sre(v); });
}
