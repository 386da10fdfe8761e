// Stream output of the status objects (user mode only).
#include <ostream>

#include "failable.h"

namespace QVdepHivro100 {

std::ostream& operator<<(std::ostream& os, const Failable& fa) {
    os << "stat=";
    switch (fa.eStat()) {
    case Failable::E_OK: os << "good"; break;
    case Failable::E_FAIL: os << "fail"; break;
    case Failable::E_BAD: os << "bad"; break;
    // A state outside the three named ones, such as E_NEXT or a combination of bits, is shown in
    // hex; the std::dec below switches the stream back before the number.
    default: os << std::hex << static_cast<uint32_t>(fa.eStat()); break;
    }
    // A null text prints as empty parentheses, unlike print(), which writes -nil-.
    os << " (" << (fa.szErr() ? fa.szErr() : "") << ") " << std::dec << fa.iErr();
    return os;
}

std::ostream& operator<<(std::ostream& os, const Failables& fas) {
    os << static_cast<const Failable&>(fas);
    for (int i = 0; i < fas.c(); ++i)
        os << ", " << fas.cause(i);
    return os;
}

}  // namespace QVdepHivro100
