/*
 * A C program on busapi-32, built as an application builds: the header
 * qvgpib.h and the library (the import library on Windows). It reads the
 * status variables after each call, and a second thread registers variables
 * of its own and sees its own results in them. It names every function and
 * variable of the library, so that its Windows builds import the whole
 * table. Exits 1 after printing each check that failed.
 *
 * It runs on the simulated PC's built-in default machine: instruments at 1
 * (a multimeter), 2 and 3 on board 0. With the argument --no-card it runs
 * only the checks that need no card, on a machine without the driver or
 * without cards (Windows without the package installed, or a simulated
 * machine without cards): the status of the calls that fail there, a
 * thread's own variables and unregistering them; it says that it skipped
 * the others.
 */
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <stdio.h>
#include <string.h>

#include "qvgpib.h"

static int failures;

#define CHECK(cond) check((cond), #cond, __LINE__)

static void check(int ok, const char* what, int line) {
    if (!ok) {
        fprintf(stderr, "capi_test.c:%d: failed: %s (ibsta 0x%x, iberr %d, ibcnt %d, ibcntl %ld)\n", line,
                what, (unsigned)ibsta, iberr, ibcnt, (long)ibcntl);
        ++failures;
    }
}

/* Every function of the library, by its address (with external linkage,
 * so that the table and the references in it stay in the program). */
typedef void (*AnyFunction)(void);
extern const AnyFunction everyFunction[];
/* clang-format off */
const AnyFunction everyFunction[] = {
    (AnyFunction)ibask, (AnyFunction)ibbnaA, (AnyFunction)ibbnaW, (AnyFunction)ibcac, (AnyFunction)ibclr,
    (AnyFunction)ibcmd, (AnyFunction)ibcmda, (AnyFunction)ibconfig, (AnyFunction)ibdev, (AnyFunction)ibdiag,
    (AnyFunction)ibdma, (AnyFunction)ibeos, (AnyFunction)ibeot, (AnyFunction)ibevent, (AnyFunction)ibfindA,
    (AnyFunction)ibfindW, (AnyFunction)ibgts, (AnyFunction)ibist, (AnyFunction)iblines, (AnyFunction)ibln,
    (AnyFunction)ibloc, (AnyFunction)ibonl, (AnyFunction)ibpad, (AnyFunction)ibpct, (AnyFunction)ibpoke,
    (AnyFunction)ibppc, (AnyFunction)ibrd, (AnyFunction)ibrda, (AnyFunction)ibrdfA, (AnyFunction)ibrdfW,
    (AnyFunction)ibrdkey, (AnyFunction)ibrpp, (AnyFunction)ibrsc, (AnyFunction)ibrsp, (AnyFunction)ibrsv,
    (AnyFunction)ibsad, (AnyFunction)ibsic, (AnyFunction)ibsre, (AnyFunction)ibstop, (AnyFunction)ibtmo,
    (AnyFunction)ibtrg, (AnyFunction)ibwait, (AnyFunction)ibwrt, (AnyFunction)ibwrta, (AnyFunction)ibwrtfA,
    (AnyFunction)ibwrtfW, (AnyFunction)ibwrtkey, (AnyFunction)ibnotify, (AnyFunction)iblockxA,
    (AnyFunction)iblockxW, (AnyFunction)ibunlockx, (AnyFunction)iblock, (AnyFunction)ibunlock,
    (AnyFunction)ibeventx, (AnyFunction)ThreadIbsta, (AnyFunction)ThreadIberr, (AnyFunction)ThreadIbcnt,
    (AnyFunction)ThreadIbcntl, (AnyFunction)SetGpibStatusVariablesForThread,
    (AnyFunction)RegisterGpibGlobalsForThread, (AnyFunction)UnregisterGpibGlobalsForThread, (AnyFunction)AllSpoll,
    (AnyFunction)DevClear, (AnyFunction)DevClearList, (AnyFunction)EnableLocal, (AnyFunction)EnableRemote,
    (AnyFunction)FindLstn, (AnyFunction)FindRQS, (AnyFunction)PassControl, (AnyFunction)PPoll,
    (AnyFunction)PPollConfig, (AnyFunction)PPollUnconfig, (AnyFunction)RcvRespMsg, (AnyFunction)ReadStatusByte,
    (AnyFunction)Receive, (AnyFunction)ReceiveSetup, (AnyFunction)ResetSys, (AnyFunction)Send,
    (AnyFunction)SendCmds, (AnyFunction)SendDataBytes, (AnyFunction)SendIFC, (AnyFunction)SendList,
    (AnyFunction)SendLLO, (AnyFunction)SendSetup, (AnyFunction)SetRWLS, (AnyFunction)TestSRQ, (AnyFunction)TestSys,
    (AnyFunction)Trigger, (AnyFunction)TriggerList, (AnyFunction)WaitSRQ,
};
/* clang-format on */

static const char IDN_DMM[] = "VARNOK,DMM-6500,100001,1.02\n";

/* The thread's own status variables and what it saw in them. */
struct ThreadRun {
    int noCard;
    int ud;
    int registered, registeredAgain, unregistered;
    int sta, err, cnt;
    qvgpib_long cntl;
    int sawFirst[4];
};

static void threadBody(struct ThreadRun* r) {
    r->registered = RegisterGpibGlobalsForThread(&r->sta, &r->err, &r->cnt, &r->cntl);
    /* A second registration changes nothing. */
    r->registeredAgain = RegisterGpibGlobalsForThread(NULL, NULL, NULL, NULL);
    if (r->noCard) {
        ibdev(0, 1, 0, T10s, 1, 0);
    } else {
        ibwrt(r->ud, "*IDN?\n", 6);
    }
    r->sawFirst[0] = r->sta;
    r->sawFirst[1] = r->err;
    r->sawFirst[2] = r->cnt;
    r->sawFirst[3] = (int)r->cntl;
    ibfindA("nosuchname");
    r->unregistered = UnregisterGpibGlobalsForThread();
}

#if defined(_WIN32)
static DWORD WINAPI threadMain(LPVOID pv) {
    threadBody((struct ThreadRun*)pv);
    return 0;
}
static void runThread(struct ThreadRun* r) {
    HANDLE h = CreateThread(NULL, 0, threadMain, r, 0, NULL);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}
#else
static void* threadMain(void* pv) {
    threadBody((struct ThreadRun*)pv);
    return NULL;
}
static void runThread(struct ThreadRun* r) {
    pthread_t t;
    if (pthread_create(&t, NULL, threadMain, r) == 0) {
        pthread_join(t, NULL);
    }
}
#endif

/* Unregistered variables are no longer written: a call after the thread
 * ended leaves what was stored in them since. */
static void checkUnregistered(struct ThreadRun* r) {
    r->sta = r->err = r->cnt = -7;
    r->cntl = -7;
    ibfindA("nosuchname");
    CHECK(r->sta == -7 && r->err == -7 && r->cnt == -7 && r->cntl == -7);
}

/* With the default machine's board 0 and its instruments. */
static void checksWithCard(void) {
    char buf[100];
    int ud;
    struct ThreadRun run;

    ud = ibdev(0, 1, 0, T10s, 1, 0);
    CHECK(ud == 0x7020);
    CHECK(ibsta == CMPL && iberr == 0 && ibcnt == 2);

    CHECK(ibwrt(ud, "*IDN?\n", 6) == CMPL);
    CHECK(ibsta == CMPL && iberr == 0 && ibcnt == 6 && ibcntl == 6);

    memset(buf, 0, sizeof buf);
    CHECK(ibrd(ud, buf, sizeof buf) == (CMPL | END));
    CHECK(ibsta == (CMPL | END) && ibcnt == (int)strlen(IDN_DMM) && ibcntl == ibcnt);
    CHECK(strcmp(buf, IDN_DMM) == 0);
    CHECK(ThreadIbsta() == ibsta && ThreadIberr() == iberr && ThreadIbcnt() == ibcnt &&
          ThreadIbcntl() == ibcntl);

    /* No listener at 9. */
    CHECK((ibwrt(ibdev(0, 9, 0, T10s, 1, 0), "x", 1) & ERR) != 0);
    CHECK(iberr == ENOL);

    /* A thread with its own variables. */
    memset(&run, 0, sizeof run);
    run.ud = ud;
    runThread(&run);
    CHECK(run.registered == 0 && run.registeredAgain == 1 && run.unregistered == 0);
    CHECK(run.sawFirst[0] == CMPL && run.sawFirst[1] == 0 && run.sawFirst[2] == 6 && run.sawFirst[3] == 6);
    CHECK(run.sta == ERR && run.err == EDVR && run.cnt == 6);
    /* The published status is the process's: the thread's last call. */
    CHECK(ibsta == ERR && iberr == EDVR && ibcnt == 6);
    checkUnregistered(&run);

    /* Taken offline: the unchanged status, ibsta 0. */
    CHECK(ibonl(ud, 0) == 0);
    CHECK(ibsta == 0 && iberr == EDVR && ibcnt == 6);
}

/* Without a card for board 0: every call that needs it fails, and the counts
 * stay as they were (2 and 4 from the start). */
static void checksWithoutCard(void) {
    struct ThreadRun run;

    /* ibdev cannot open board 0. */
    CHECK(ibdev(0, 1, 0, T10s, 1, 0) == -1);
    CHECK(ibsta == ERR && iberr == ENEB && ibcnt == 2 && ibcntl == 4);

    /* A routine on board 0, and a call on a descriptor that ibdev did not
     * give: no unit, EDVR. */
    SendIFC(0);
    CHECK(ibsta == ERR && iberr == EDVR && ibcnt == 2 && ibcntl == 4);
    CHECK(ibwrt(0x7020, "*IDN?\n", 6) == ERR);
    CHECK(ibsta == ERR && iberr == EDVR && ibcnt == 2 && ibcntl == 4);
    CHECK(ThreadIbsta() == ibsta && ThreadIberr() == iberr && ThreadIbcnt() == ibcnt &&
          ThreadIbcntl() == ibcntl);

    /* A thread with its own variables. */
    memset(&run, 0, sizeof run);
    run.noCard = 1;
    run.ud = -1;
    runThread(&run);
    CHECK(run.registered == 0 && run.registeredAgain == 1 && run.unregistered == 0);
    CHECK(run.sawFirst[0] == ERR && run.sawFirst[1] == ENEB && run.sawFirst[2] == 2 && run.sawFirst[3] == 4);
    CHECK(run.sta == ERR && run.err == EDVR && run.cnt == 2 && run.cntl == 4);
    CHECK(ibsta == ERR && iberr == EDVR && ibcnt == 2);
    checkUnregistered(&run);
}

int main(int argc, char** argv) {
    const int noCard = argc > 1 && strcmp(argv[1], "--no-card") == 0;

    CHECK(sizeof everyFunction / sizeof everyFunction[0] == 90);
    CHECK(everyFunction[89] == (AnyFunction)WaitSRQ);
    CHECK(strstr(CopyrightString, "Copyright") != NULL);

    /* Before the first call. */
    CHECK(ibsta == 1 && iberr == 3 && ibcnt == 2 && ibcntl == 4);

    /* A name in no record: ERR, EDVR, counts unchanged. */
    CHECK(ibfind("nosuchname") == -1);
    CHECK(ibsta == ERR && iberr == EDVR && ibcnt == 2 && ibcntl == 4);

    /* Address words. */
    CHECK(MakeAddr(3, 0x61) == 0x6103 && GetPAD(0x6103) == 3 && GetSAD(0x6103) == 0x61 && NOADDR == 0xFFFF);

    if (noCard) {
        checksWithoutCard();
    } else {
        checksWithCard();
    }

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    if (noCard) {
        printf("all checks passed; skipped (--no-card): the checks that need a card\n");
    } else {
        printf("all checks passed\n");
    }
    return 0;
}
