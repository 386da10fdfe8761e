// Hex dumps for trace output (user mode only).
#include <cctype>
#include <iomanip>
#include <ostream>

#include "algo.h"

namespace QVdepHivro100 {

namespace {

// Two lower-case hex digits; bytes of 0x80 and above are taken unsigned.
void hexByte(std::ostream& os, char ch) {
    os << std::setw(2) << static_cast<unsigned>(static_cast<unsigned char>(ch));
}

// Saves the stream's fill and flags and sets plain zero-filled hex.
class HexFormat {
public:
    explicit HexFormat(std::ostream& os) : _os(os), _fl(os.flags()), _chFill(os.fill('0')) {
        os.flags(std::ios_base::hex | std::ios_base::right);
    }
    ~HexFormat() {
        _os.flags(_fl);
        _os.fill(_chFill);
    }

private:
    std::ostream& _os;
    std::ios_base::fmtflags _fl;
    char _chFill;
};

}  // namespace

void debug_showhex(std::ostream& os, const char* pch, int c, int chDel) {
    HexFormat hf(os);
    for (int i = 0; i < c; ++i) {
        if (i > 0 && i % 4 == 0)
            os << static_cast<char>(chDel);
        hexByte(os, pch[i]);
    }
}

void debug_showbuf(std::ostream& os, const char* pch, int c) {
    HexFormat hf(os);
    for (int i = 0; i < c; ++i) {
        if (std::isgraph(static_cast<unsigned char>(pch[i])))
            os << ' ' << pch[i];
        else
            hexByte(os, pch[i]);
    }
}

}  // namespace QVdepHivro100
