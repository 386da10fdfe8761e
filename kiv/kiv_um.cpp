// User-mode printers and std::string/streambuf helpers of the framework.
#include <ostream>
#include <streambuf>
#include <string>

#include "kiv.h"
#include "kiv_driver.h"

namespace QVdepKiv100 {

// Stream printers for controls, message buffers, times and a channel's queue counts, plus helpers
// that move bytes between a KivBuf and a streambuf or string. The control printer prints the size
// in decimal and the type in hex. The message buffer printer prints that control, then the
// buffer's address, then ends the line.
std::ostream& operator<<(std::ostream& os, const KivControl& uc) {
    return os << "size=" << std::dec << uc._size << " type=0x" << std::hex << uc._eType;
}

std::ostream& operator<<(std::ostream& os, const KivMsgBuf& mb) {
    const KivBuf* pub = &mb;
    return os << static_cast<const KivControl&>(mb) << ' ' << static_cast<const void*>(pub) << std::endl;
}

std::ostream& operator<<(std::ostream& os, const Time& ti) {
    return os << std::dec << ti.tv_sec << ':' << ti.tv_nsec;
}

// Drains pug one byte at a time until sgetc reports -1. The result is the number of bytes copied,
// so an empty pug gives 0.
size_t getbuf(std::streambuf* psb, KivBuf* pug) {
    size_t c = 0;
    while (pug->sgetc() != -1) {
        psb->sputc(static_cast<char>(pug->sbumpc_checked()));
        ++c;
    }
    return c;
}

size_t putbuf(KivBuf* pup, const std::string& sg) { return putbuf(pup, sg.data(), sg.size()); }

void KivChannel::printQueues(std::ostream& os) const {
    os << std::dec << "dq=" << _cnKvdQueue.count() << " dd=" << _cnKvdDriver.count()
       << " du=" << _cnKvdUser.count() << " dp=" << _cnKvdPool.count() << " "
       << " uq=" << _cnKvuQueue.count() << " ud=" << _cnKvuDriver.count() << " uu=" << _cnKvuUser.count()
       << " up=" << _cnKvuPool.count();
}

}  // namespace QVdepKiv100
