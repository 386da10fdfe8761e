// A string sink for stream-buffer tests: counts syncs and can refuse bytes
// beyond a limit.
#pragma once

#include <sstream>
#include <string>

namespace qvtest {

class Sink : public std::stringbuf {
public:
    int cSync = 0;
    std::streamsize cbRoom = -1;  // bytes still accepted; -1 = unlimited

    std::string text() const { return str(); }

protected:
    int sync() override {
        ++cSync;
        return 0;
    }
    std::streamsize xsputn(const char* pch, std::streamsize n) override {
        if (cbRoom >= 0 && n > cbRoom)
            n = cbRoom;
        if (cbRoom >= 0)
            cbRoom -= n;
        return std::stringbuf::xsputn(pch, n);
    }
    int_type overflow(int_type ch) override {
        if (cbRoom == 0)
            return traits_type::eof();
        if (cbRoom > 0)
            --cbRoom;
        return std::stringbuf::overflow(ch);
    }
};

}  // namespace qvtest
