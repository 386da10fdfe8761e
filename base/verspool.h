// Version stamps from two alternating sets: small integers whose order of
// issue can be compared even after the counters restart.
//
// Set 0 gives the even stamps, set 1 the odd ones. The pool changes sets only
// when the current one is exhausted, and a set restarts only when all its
// stamps have been freed, so every stamp of the set that is not current is
// older than every stamp of the current set.
#pragma once

namespace QVdepHivro100 {

class VersPool {
public:
    static constexpr int VERS_NIL = -1;      // no stamp
    static constexpr int VERS_LOWEST = -3;   // lower than every stamp
    static constexpr int VERS_HIGHEST = -2;  // higher than every stamp

    struct Set {
        int _i;     // next stamp to give
        int _iLim;  // stamps below it may be given
        int _c;     // stamps of this set in use
    };

    // At most cMaxInUse stamps of each set; must be positive.
    explicit VersPool(int cMaxInUse);

    // A new stamp, or VERS_NIL when both sets are exhausted.
    int alloc();
    void free(int i);
    // Whether vsL was issued before vsR.
    bool lt(int vsL, int vsR) const;

private:
    Set _mpSet[2];
    Set* _psCur;  // the set now giving out stamps
};

}  // namespace QVdepHivro100
