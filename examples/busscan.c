/*
 * busscan: lists the instruments on GPIB board 0.
 *
 * An application of busapi-32 as any other: it uses the library only
 * through its header qvgpib.h. It takes charge of the bus (SendIFC), finds
 * the listeners on it (FindLstn), then asks each for its identification ("*IDN?" with ibwrt,
 * the answer with ibrd, on a device descriptor from ibdev) and reads its
 * status byte with a serial poll (ibrsp). After every call it prints the
 * status the call left in ibsta, iberr (only when ERR is set, a dash
 * otherwise) and ibcnt. It stops with exit code 1 at the first call that
 * fails.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvgpib.h"

#define BOARD 0

/* ibsta's bits by name, most significant first. */
static const struct {
    int bit;
    const char* name;
} staNames[] = {
    {ERR, "ERR"},   {TIMO, "TIMO"}, {END, "END"},   {SRQI, "SRQI"}, {RQS, "RQS"},
    {CMPL, "CMPL"}, {LOK, "LOK"},   {REM, "REM"},   {CIC, "CIC"},   {ATN, "ATN"},
    {TACS, "TACS"}, {LACS, "LACS"}, {DTAS, "DTAS"}, {DCAS, "DCAS"},
};

static const char* errName(int err) {
    switch (err) {
    case EDVR: return "EDVR";
    case ECIC: return "ECIC";
    case ENOL: return "ENOL";
    case EADR: return "EADR";
    case EARG: return "EARG";
    case ESAC: return "ESAC";
    case EABO: return "EABO";
    case ENEB: return "ENEB";
    case EDMA: return "EDMA";
    case EOIP: return "EOIP";
    case ECAP: return "ECAP";
    case EFSO: return "EFSO";
    case EBUS: return "EBUS";
    case ESTB: return "ESTB";
    case ESRQ: return "ESRQ";
    case ETAB: return "ETAB";
    default: return "?";
    }
}

/* Prints the status after a call, "what" naming the call; exits with 1
 * when the call failed. */
static void report(const char* what, int failed) {
    char bits[80] = "";
    size_t i;
    for (i = 0; i < sizeof staNames / sizeof staNames[0]; ++i) {
        if (ibsta & staNames[i].bit) {
            if (bits[0] != '\0') {
                strcat(bits, " ");
            }
            strcat(bits, staNames[i].name);
        }
    }
    printf("%-26s ibsta 0x%04x %-16s", what, (unsigned)ibsta, bits);
    /* iberr means something only after a call that failed: a successful
     * call leaves whatever value it had. */
    if (ibsta & ERR) {
        printf(" iberr %s (%d)", errName(iberr), iberr);
    } else {
        printf(" iberr -");
    }
    printf("  ibcnt %d\n", ibcnt);
    if (failed) {
        /* The status line first, also when both streams go to one file. */
        fflush(stdout);
        fprintf(stderr, "busscan: %s failed with %s\n", what, errName(iberr));
        exit(1);
    }
}

/* The text of an address word: "3" or "3, secondary 1". */
static void addrText(Addr4882_t addr, char* text, size_t size) {
    if (GetSAD(addr) >= 0x60 && GetSAD(addr) <= 0x7E) {
        snprintf(text, size, "%d, secondary %d", GetPAD(addr), GetSAD(addr) - 0x60);
    } else {
        snprintf(text, size, "%d", GetPAD(addr));
    }
}

/* One listener: its identification and its status byte. */
static void identify(Addr4882_t addr) {
    char what[64];
    char answer[256];
    char addrStr[32];
    char spr = 0;
    int ud;
    size_t n;

    addrText(addr, addrStr, sizeof addrStr);
    printf("\ninstrument at %s\n", addrStr);

    ud = ibdev(BOARD, GetPAD(addr), GetSAD(addr), T3s, 1, 0);
    snprintf(what, sizeof what, "ibdev(%d, %d, 0x%02x)", BOARD, GetPAD(addr), GetSAD(addr));
    report(what, ud < 0);

    ibwrt(ud, "*IDN?\n", 6);
    report("ibwrt(\"*IDN?\\n\")", ibsta & ERR);

    ibrd(ud, answer, sizeof answer - 1);
    report("ibrd", ibsta & ERR);
    n = (size_t)ibcnt;
    answer[n] = '\0';
    while (n > 0 && (answer[n - 1] == '\n' || answer[n - 1] == '\r')) {
        answer[--n] = '\0';
    }
    printf("  identification: %s\n", answer);

    ibrsp(ud, &spr);
    report("ibrsp", ibsta & ERR);
    printf("  status byte: 0x%02x\n", (unsigned)(unsigned char)spr);

    ibonl(ud, 0);
    report("ibonl(ud, 0)", ibsta & ERR);
}

int main(void) {
    Addr4882_t pads[32];
    short found[31];
    int c;
    int i;

    /* Primary addresses 1 to 30; the board itself is at 0. */
    for (i = 0; i < 30; ++i) {
        pads[i] = (Addr4882_t)(i + 1);
    }
    pads[30] = NOADDR;

    printf("busscan: the listeners on GPIB board %d\n\n", BOARD);
    /* Interface clear: the board becomes controller in charge. */
    SendIFC(BOARD);
    report("SendIFC", ibsta & ERR);
    FindLstn(BOARD, pads, found, 31);
    report("FindLstn", ibsta & ERR);
    c = ibcnt;
    printf("  %d listener%s", c, c == 1 ? "" : "s");
    for (i = 0; i < c; ++i) {
        char addrStr[32];
        addrText((Addr4882_t)found[i], addrStr, sizeof addrStr);
        printf("%s %s", i == 0 ? ":" : ";", addrStr);
    }
    printf("\n");

    for (i = 0; i < c; ++i) {
        identify((Addr4882_t)found[i]);
    }
    return 0;
}
