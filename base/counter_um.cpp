// Stream output of Counter (user mode only).
#include <ostream>

#include "smm.h"

namespace QVdepHivro100 {

std::ostream& operator<<(std::ostream& os, const Counter& ct) {
    if (ct.isOverflow())
        return os << "####";
    std::ios_base::fmtflags fl = os.flags();
    os.setf(std::ios_base::dec, std::ios_base::basefield);
    os.unsetf(std::ios_base::floatfield);  // the default floating-point format
    os << ct.c() << "/" << ct.n();
    if (ct.n())
        os << "(" << static_cast<double>(ct.c()) / ct.n() << ")";
    os.flags(fl);
    return os;
}

}  // namespace QVdepHivro100
