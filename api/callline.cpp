/*
 * Writes each call-log line format onto a stream the caller supplies. File-local helpers write the
 * shared pieces: the "int NAME(" head, pointer addresses, text or NULL_MARK, and a 16-bit result.
 * The exported functions chain these helpers into whole lines ending in ")\n". RoutineLine builds
 * one line over several calls: the constructor writes the head, each item method appends a field
 * in call order, and end() closes the line. No function restores the stream's base flags, so the
 * base one line leaves behind governs the unmarked numbers of the next line.
 */
#include "callline.h"

namespace callline {

const char NULL_MARK[] = "(null)";

namespace {

// Uses the const void* inserter, which reads no basefield flag and changes none, so a pointer
// placed between hex and dec items does not disturb them.
std::ostream& address(std::ostream& os, const void* pv) { return os << pv; }

// "int NAME(" hex " ud=" ud: the start of every ib* call line.
std::ostream& ibStart(std::ostream& os, const char* szName, int ud) {
    // Leaves the stream in hex for whatever the caller writes next, so ud 0x7000 appears as "int
    // ibclr( ud=7000".
    return os << "int " << szName << "(" << std::hex << " ud=" << ud;
}

// The text is copied as it stands, with no quoting or escaping.
std::ostream& text(std::ostream& os, const char* sz) { return os << (sz ? sz : NULL_MARK); }

// A 16-bit result variable, in the base the stream is in.
std::ostream& value16(std::ostream& os, const int16_t* p) {
    // Checked before the dereference, so a null result variable is never read.
    if (!p) {
        return os << NULL_MARK;
    }
    // In hex, an int16_t inserter writes the unsigned 16-bit value, so -1 shows as "ffff"; in
    // decimal it shows as "-1".
    return os << *p;
}

}  // namespace

void udCall(std::ostream& os, const char* szName, int ud) { ibStart(os, szName, ud) << ")\n"; }

void udValueCall(std::ostream& os, const char* szName, int ud, int v) {
    // Leaves the stream in decimal for the lines after it.
    ibStart(os, szName, ud) << std::dec << " v=" << v << ")\n";
}

void udBufCall(std::ostream& os, const char* szName, int ud, const void* pvBuf, int32_t cnt) {
    // The buffer address is written while the stream is still in hex from ibStart, which does not
    // affect it; cnt is in decimal.
    address(ibStart(os, szName, ud) << " buf=", pvBuf) << std::dec << " cnt=" << cnt << ")\n";
}

void askCall(std::ostream& os, int ud, int option, const int* piValue) {
    // Only the address of the caller's variable is written, never its value; the dec before " v="
    // matters only to the lines that follow.
    address(ibStart(os, "ibask", ud) << std::hex << " option=" << option << std::dec << " v=", piValue)
        << ")\n";
}

void configCall(std::ostream& os, int ud, int option, int v) {
    ibStart(os, "ibconfig", ud) << std::hex << " option=" << option << std::dec << " v=" << v << ")\n";
}

void waitCall(std::ostream& os, int ud, int mask) {
    // Leaves the stream in hex.
    ibStart(os, "ibwait", ud) << std::hex << " mask=" << mask << ")\n";
}

void linesCall(std::ostream& os, int ud, const int16_t* pResult) {
    // The result is read through the pointer at logging time, so it shows what the variable holds
    // before the call runs.
    value16(ibStart(os, "iblines", ud) << std::hex << " result=", pResult) << ")\n";
}

void lnCall(std::ostream& os, int ud, int pad, int sad, const int16_t* pListen) {
    // Switches to hex before " listen=", so the stream stays in hex after this line.
    value16(ibStart(os, "ibln", ud) << std::dec << " pad=" << pad << std::dec << " sad=" << sad << std::hex
                                    << " listen=",
            pListen)
        << ")\n";
}

void byteResultCall(std::ostream& os, const char* szName, int ud, const char* pch) {
    ibStart(os, szName, ud) << std::hex << " value=";
    if (pch) {
        // Writes the byte itself, not its number: 0x41 appears as "A", and a zero byte goes into
        // the file as a NUL character.
        os.put(*pch);
    } else {
        os << NULL_MARK;
    }
    os << ")\n";
}

void fileACall(std::ostream& os, const char* szName, int ud, const char* szFile) {
    // The stream stays in hex from ibStart.
    text(ibStart(os, szName, ud) << " filename=", szFile) << ")\n";
}

void fileWCall(std::ostream& os, const char* szName, int ud, const void* pwszFile) {
    // Only the pointer is written, because the 16-bit text is never read.
    address(ibStart(os, szName, ud) << " filename=", pwszFile) << ")\n";
}

// Sets no base, so the stream keeps whatever base the previous line left.
void findA(std::ostream& os, const char* szName) { text(os << "ibfindA(", szName) << ")\n"; }

void findW(std::ostream& os, const void* pwszName) { address(os << "ibfindW(", pwszName) << ")\n"; }

// ud is written in the inherited base.
void bnaW(std::ostream& os, int ud) { os << "ibbnaW(" << ud << ")\n"; }

void dev(std::ostream& os, int pad) { os << "ibdev(" << std::dec << pad << ")\n"; }

void devHandle(std::ostream& os, int ud) { os << "h=" << std::hex << ud << "\n"; }

// Both ud and v use the inherited base.
void onl(std::ostream& os, int ud, int v) { os << "ibonl(" << ud << " " << v << ")\n"; }

void finiBoard(std::ostream& os, int n) { os << "fini brd " << n << "\n"; }

void findN(std::ostream& os, int n) { os << "ibfindN(" << n << ")\n"; }

void makeN(std::ostream& os, int n, const void* pvBoard) {
    // n uses the inherited base; the board address follows with no closing parenthesis.
    address(os << "ibmakeN(" << n << ")=", pvBoard) << "\n";
}

void findDevN(std::ostream& os, int i) { os << "ibfindDevN(" << std::dec << i << ")\n"; }

void foundUd(std::ostream& os, int ud) { os << "=" << std::hex << ud << "\n"; }

void diag(std::ostream& os, int ud, const void* pvBuf, int32_t cnt) {
    // The stream stays in hex across the address, so cnt is hex too: cnt 16 shows as "10".
    address(os << "ibdiag(" << std::hex << ud << " ", pvBuf) << " " << cnt << ")\n";
}

void notify(std::ostream& os, int ud, int mask) {
    // mask is also in hex, and the stream stays hex afterwards.
    os << "ibnotify " << std::hex << ud << " " << mask << "\n";
}

void nameOnly(std::ostream& os, const char* szName) { text(os, szName) << "\n"; }

void threadIbsta(std::ostream& os, int v) { os << "ThreadIbsta=" << std::hex << v << "\n"; }

void threadValue(std::ostream& os, const char* szName, int32_t v) {
    os << szName << "=" << std::dec << v << "\n";
}

void setStatusVariables(std::ostream& os, int sta, int err, int32_t cntl) {
    // Ends in decimal.
    os << "SetGpibStatusVariablesForThread " << std::hex << sta << " " << std::dec << err << " " << cntl
       << "\n";
}

void status(std::ostream& os, const StatusTriple& st) {
    os << "stat " << std::hex << st.ibsta << " " << std::dec << st.iberr << " " << st.ibcntl << "\n";
}

// ---------------------------------------------------------------- RoutineLine

RoutineLine::RoutineLine(std::ostream& os, const char* szName, int board) : _os(os) {
    // Writes the head without ")"; until end() runs, the line is open. The object keeps only a
    // reference to the stream, so the stream must outlive it.
    _os << "void " << szName << "(" << std::dec << " board=" << board;
}

RoutineLine& RoutineLine::addrList(const void* pv) {
    address(_os << " addrlist=", pv);
    return *this;
}

RoutineLine& RoutineLine::resultList(const void* pv) {
    address(_os << " resultlist=", pv);
    return *this;
}

RoutineLine& RoutineLine::result(const void* pv) {
    address(_os << " result=", pv);
    return *this;
}

RoutineLine& RoutineLine::limit(int limit) {
    // Takes whatever base the items before it left; after the constructor and pointer items, as in
    // FindLstn, that is decimal.
    _os << " limit=" << limit;
    return *this;
}

RoutineLine& RoutineLine::addr(uint16_t uAddr) {
    // The uint16_t is promoted to int and written in decimal.
    _os << std::dec << " addr=" << uAddr;
    return *this;
}

RoutineLine& RoutineLine::dataLine(int line) {
    // Switches to hex, and lineSense and every later item inherit it.
    _os << std::hex << " dataLine=" << line;
    return *this;
}

RoutineLine& RoutineLine::lineSense(int sense) {
    _os << std::hex << " lineSense=" << sense;
    return *this;
}

RoutineLine& RoutineLine::buffer(const void* pv) {
    callline::address(_os << " buffer=", pv);
    return *this;
}

RoutineLine& RoutineLine::cnt(int32_t cnt) {
    _os << std::dec << " cnt=" << cnt;
    return *this;
}

RoutineLine& RoutineLine::termination(int mode) {
    // Leaves the stream in hex after this routine's line.
    _os << std::hex << " Termination=" << mode;
    return *this;
}

RoutineLine& RoutineLine::resultValue(const int16_t* p) {
    // Read through p when the line is written; a null p writes NULL_MARK.
    value16(_os << std::hex << " result=", p);
    return *this;
}

// If end() is skipped, the line has no ")" or line break and the next log line joins it.
void RoutineLine::end() { _os << ")\n"; }

}  // namespace callline
