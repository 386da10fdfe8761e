// Stream-buffer adapters (user mode only): a class plugs a byte sink or
// source into the standard stream machinery by implementing one operation.
//
// downbuf collects output in its own 256-byte buffer and hands it on in
// blocks through put(); upbuf fills its buffer through get(), keeping one
// byte in front of the data for putting back. Misuse is a "udbuf" assertion.
#pragma once

#ifndef QV_KERNEL

#include <streambuf>

namespace QVdepHivro100 {

class downbuf : public std::streambuf {
public:
    enum { CB_BUF = 256 };

    explicit downbuf(std::streambuf* psbDown);
    // Frees the buffer; does not flush.
    ~downbuf() override;
    downbuf(const downbuf&) = delete;
    downbuf& operator=(const downbuf&) = delete;

    // Where the bytes go; returns how many were taken.
    virtual int put(const char* pch, int n) = 0;

    char* base() const { return _pchBuf; }
    char* ebuf() const { return _pchBufLim; }
    std::streambuf* psbDown() const { return _psbDown; }

protected:
    // Buffered bytes are handed on; only when nothing is buffered is the
    // buffer below synced.
    int sync() override;
    // Flushes the buffered bytes, then hands the block directly to put().
    std::streamsize xsputn(const char* pch, std::streamsize n) override;
    int_type overflow(int_type ch) override;

private:
    std::streambuf* _psbDown;  // not owned
    char* _pchBuf;
    char* _pchBufLim;
};

class upbuf : public std::streambuf {
public:
    enum { CB_DATA = 256, CB_BUF = CB_DATA + 1 };

    explicit upbuf(std::streambuf* psbUp);
    ~upbuf() override;
    upbuf(const upbuf&) = delete;
    upbuf& operator=(const upbuf&) = delete;

    // Stores up to n bytes at pch; returns how many, 0 or end-of-file.
    virtual int get(char* pch, int n) = 0;

    // sgetn of the stream buffer above.
    std::streamsize upsgetn(char* pch, std::streamsize n) { return _psbUp->sgetn(pch, n); }
    char* base() const { return _pchBuf; }
    char* ebuf() const { return _pchBufLim; }
    int blen() const { return static_cast<int>(_pchBufLim - _pchBuf); }
    std::streambuf* psbUp() const { return _psbUp; }

protected:
    std::streamsize xsgetn(char* pch, std::streamsize n) override;
    int_type underflow() override;

private:
    // Keeps the last consumed byte in the put-back slot in front of the data.
    void keepForPutback(char ch);

    std::streambuf* _psbUp;  // not owned
    char* _pchBuf;           // put-back byte, then the data
    char* _pchBufLim;
};

}  // namespace QVdepHivro100

#endif  // QV_KERNEL
