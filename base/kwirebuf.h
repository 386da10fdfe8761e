// The byte buffer under the wire streams inside the kernel driver: a bounded
// flat buffer over caller memory, with the three operations the streams use.
// A byte written beyond the end is dropped; a read at the end yields -1.
#pragma once

#include <cstddef>

namespace QVdepHivro100 {

class Wirebuf {
public:
    Wirebuf(void* pv, size_t cb)
        : _pchBase(static_cast<char*>(pv)), _pchCur(_pchBase), _pchEnd(_pchBase + cb) {}

    int sputc(char ch) {
        if (_pchCur >= _pchEnd)
            return -1;
        *_pchCur++ = ch;
        return static_cast<unsigned char>(ch);
    }
    int sbumpc() { return _pchCur < _pchEnd ? static_cast<unsigned char>(*_pchCur++) : -1; }
    int sgetc() const { return _pchCur < _pchEnd ? static_cast<unsigned char>(*_pchCur) : -1; }
    // Bytes written (or read) so far.
    size_t size() const { return static_cast<size_t>(_pchCur - _pchBase); }

private:
    char* _pchBase;
    char* _pchCur;
    char* _pchEnd;
};

}  // namespace QVdepHivro100
