// The wire target's program: arbitrary bytes, read as one control by the
// unmarshal of the protocol the first byte chooses (controller, device or
// test), as the adapter's programs read what the driver sends. What was
// read must marshal back to the very bytes it was read from, and fit the
// control buffer. A stream of several controls is read until it ends or
// fails.
#include <cstring>
#include <sstream>
#include <string>

#include "fuzzmachine.h"
#include "fuzzops.h"
#include "gpibproto.h"
#include "wire.h"

namespace qvfuzz {

namespace {

using QVdepHivro100::xistream;
using QVdepHivro100::xostream;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivProto;

// A stream buffer over the input's bytes, which tells how far it was read.
class ByteBuf : public std::streambuf {
public:
    ByteBuf(const uint8_t* p, size_t n) {
        char* pch = const_cast<char*>(reinterpret_cast<const char*>(p));
        setg(pch, pch, pch + n);
    }
    size_t pos() const { return size_t(gptr() - eback()); }
};

}  // namespace

std::string runWire(const uint8_t* data, size_t size) {
    if (size == 0)
        return "";
    const KivProto& proto = protoOf(data[0] % 3);
    ByteBuf bb(data + 1, size - 1);
    for (int k = 0; k < 64; ++k) {
        size_t at = bb.pos();
        xistream xi(&bb);
        unsigned eType = 0;
        xi.getInt1(eType);
        if (!xi.isGood())
            return "";
        // The header as the driver builds it: the type read, the rest of
        // the buffer never written.
        KivControlBuf ucb;
        ucb._eType = eType;
        proto.unmarsh(xi, ucb, &ucb);
        if (!xi.isGood())
            return "";
        size_t cbWire = bb.pos() - at;
        if (ucb._size < sizeof(KivControl) || ucb._size > KivControlBuf::cbMax)
            return "unmarshalled control of type " + std::to_string(eType) + " has size " +
                   std::to_string(ucb._size);
        if (ucb._eType != eType)
            return "unmarshalled control changed its type";
        // Back to the wire: the same bytes.
        std::stringbuf sb;
        xostream xo(&sb);
        proto.marshal(xo, &ucb);
        if (!xo.isGood())
            return "a control of type " + std::to_string(eType) + " read, but not written back";
        std::string s = sb.str();
        if (s.size() != cbWire || std::memcmp(s.data(), data + 1 + at, cbWire) != 0)
            return "a control of type " + std::to_string(eType) + " does not marshal back to its bytes";
        if (s.size() > QVdepGpib100::c_cbWireMax)
            return "a wire form longer than the longest message";
    }
    return "";
}

}  // namespace qvfuzz
