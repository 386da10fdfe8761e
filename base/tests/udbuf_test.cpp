/*
 * Tests downbuf, an output stream buffer that collects bytes in a 256-byte buffer and passes them
 * as blocks to a derived put(). Also tests upbuf, an input buffer that refills through a derived
 * get() and keeps the last byte read for put-back. BlockBuf records each block and forwards it to
 * a counting sink, and ChunkBuf serves a string in short chunks so that reads need several
 * refills.
 */
#include "udbuf.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "sink.h"

using namespace QVdepHivro100;

namespace {

// Records every block handed to put() and passes it to the sink below.
class BlockBuf : public downbuf {
public:
    explicit BlockBuf(std::streambuf* psb) : downbuf(psb) {}
    int put(const char* pch, int n) override {
        vsg.emplace_back(pch, pch + n);
        // Returns how many bytes the sink took, so a limited sink makes put() report fewer than n.
        return static_cast<int>(psbDown()->sputn(pch, n));
    }
    std::vector<std::string> vsg;
};

TEST(Downbuf, BuffersCharactersAndPassesBlocksInOrder) {
    qvtest::Sink sink;
    BlockBuf db(&sink);
    std::ostream os(&db);
    os << 'a' << 'b';
    EXPECT_TRUE(db.vsg.empty());
    // The two buffered bytes go first as their own block, then "text" goes straight to put()
    // without being copied into the buffer.
    os << "text";  // buffered bytes first, then the block directly
    EXPECT_EQ(db.vsg, (std::vector<std::string>{"ab", "text"}));
    os << 'c';
    // A sync with bytes buffered only hands them on; the buffer below is synced only by a sync
    // that finds nothing buffered.
    EXPECT_EQ(db.pubsync(), 0);  // buffered bytes: handed on, below not synced
    EXPECT_EQ(sink.cSync, 0);
    EXPECT_EQ(db.pubsync(), 0);  // nothing buffered: syncs the buffer below
    EXPECT_EQ(sink.cSync, 1);
    EXPECT_EQ(sink.text(), "abtextc");
    EXPECT_EQ(db.ebuf() - db.base(), 256);
    EXPECT_EQ(db.psbDown(), &sink);
}

TEST(Downbuf, FullBufferIsHandedOnInOneBlock) {
    qvtest::Sink sink;
    BlockBuf db(&sink);
    std::ostream os(&db);
    // The 257th character finds the 256-byte buffer full, so the whole buffer goes as one block
    // and the new character stays buffered.
    for (int i = 0; i < 257; ++i)
        os.put('x');
    ASSERT_EQ(db.vsg.size(), 1u);
    EXPECT_EQ(db.vsg[0].size(), 256u);
}

TEST(Downbuf, RefusedBytesReportEndOfFile) {
    qvtest::Sink sink;
    sink.cbRoom = 1;
    BlockBuf db(&sink);
    std::ostream os(&db);
    os << 'a' << 'b';
    // The sink takes one of the two bytes, so put() returns 1 for n 2 and the flush sets badbit.
    os.flush();
    EXPECT_TRUE(os.bad());
    // The refused bytes stay buffered and still cannot be handed on, so a further write accepts
    // nothing.
    EXPECT_EQ(db.sputn("cd", 2), 0);  // the buffered bytes still do not go
}

// Hands out its text in chunks of at most cbChunk bytes.
class ChunkBuf : public upbuf {
public:
    ChunkBuf(std::string sg, int cbChunk) : upbuf(nullptr), _sg(std::move(sg)), _cbChunk(cbChunk) {}
    int get(char* pch, int n) override {
        // Takes the smallest of the room asked for, the chunk size and what remains, so it returns
        // 0 once the string is used up.
        int c = std::min({n, _cbChunk, static_cast<int>(_sg.size() - _i)});
        _sg.copy(pch, static_cast<size_t>(c), _i);
        _i += static_cast<size_t>(c);
        ++cGet;
        return c;
    }
    using upbuf::underflow;
    int cGet = 0;

private:
    std::string _sg;
    int _cbChunk;
    size_t _i = 0;
};

TEST(Upbuf, ReadsThroughGetAndReportsEndOfFile) {
    ChunkBuf ub("hello world", 3);
    std::istream is(&ub);
    std::string sg1, sg2;
    is >> sg1 >> sg2;
    EXPECT_EQ(sg1, "hello");
    EXPECT_EQ(sg2, "world");
    EXPECT_TRUE(is.eof());
    // Reading ends at end of file after several 3-byte refills, and the buffer length is 257.
    EXPECT_EQ(ub.blen(), 257);
}

TEST(Upbuf, ReadOfNothingIsLegal) {
    ChunkBuf ub("abc", 3);
    std::istream is(&ub);
    char ch = 0;
    is.read(&ch, 0);
    EXPECT_TRUE(is.good());
    // A zero-length block read returns 0 without calling get(); a null pointer with a positive
    // length asserts.
    EXPECT_EQ(ub.sgetn(nullptr, 0), 0);
    EXPECT_EQ(ub.cGet, 0);
    EXPECT_QV_ASSERT(ub.sgetn(nullptr, 1), "pch && n > 0", "udbuf");
}

TEST(Upbuf, BlockReadUsesBufferedBytesThenGet) {
    ChunkBuf ub("0123456789", 4);
    EXPECT_EQ(ub.sbumpc(), '0');  // fills 0123
    char mpch[8] = {};
    // The three buffered bytes 1, 2 and 3 come first, then get() supplies 4567 in one chunk of 4.
    EXPECT_EQ(ub.sgetn(mpch, 7), 7);
    EXPECT_EQ(std::string(mpch, 7), "1234567");
    // Put-back returns the last byte even when a block read fetched it.
    EXPECT_EQ(ub.sungetc(), '7');  // put-back gives the byte last read
    EXPECT_EQ(ub.sbumpc(), '7');
    EXPECT_EQ(ub.sgetn(mpch, 8), 2);  // only 89 remain
    EXPECT_EQ(std::string(mpch, 2), "89");
}

TEST(Upbuf, PutBackAfterRefillGivesTheByteLastRead) {
    ChunkBuf ub("abcdef", 3);
    EXPECT_EQ(ub.sungetc(), std::char_traits<char>::eof());  // nothing read yet
    EXPECT_EQ(ub.sbumpc(), 'a');
    EXPECT_EQ(ub.sbumpc(), 'b');
    EXPECT_EQ(ub.sbumpc(), 'c');
    EXPECT_EQ(ub.sbumpc(), 'd');  // refill
    EXPECT_EQ(ub.sungetc(), 'd');
    // After the refill, the byte read before it, 'c', is still there for put-back, so two
    // put-backs cross the refill boundary.
    EXPECT_EQ(ub.sungetc(), 'c');  // the byte before the refill
    EXPECT_EQ(ub.sbumpc(), 'c');
    std::istream is(&ub);
    char ch;
    is.get(ch);
    EXPECT_EQ(ch, 'd');
    is.putback('d');
    EXPECT_TRUE(is.good());
}

TEST(Upbuf, UnderflowWithUnreadBytesAsserts) {
    ChunkBuf ub("abc", 3);
    EXPECT_EQ(ub.sbumpc(), 'a');
    // underflow() may be called only once the read buffer is used up; with b and c unread, it
    // asserts.
    EXPECT_QV_ASSERT(ub.underflow(), "!gptr() || (gptr() >= egptr())", "udbuf");
}

TEST(Upbuf, UpsgetnReadsTheBufferAbove) {
    std::stringbuf sbAbove("above");
    struct Up : upbuf {
        using upbuf::upbuf;
        int get(char*, int) override { return std::char_traits<char>::eof(); }
    } ub(&sbAbove);
    char mpch[5];
    // upsgetn() reads from the buffer passed to the constructor, not through get(), which here
    // only reports end of file.
    EXPECT_EQ(ub.upsgetn(mpch, 5), 5);
    EXPECT_EQ(std::string(mpch, 5), "above");
    EXPECT_EQ(ub.sgetc(), std::char_traits<char>::eof());
}

}  // namespace
