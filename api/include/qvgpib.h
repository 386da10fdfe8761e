/*
 * The API of busapi-32 for applications: the NI-488.2 calls (ib* calls on
 * unit descriptors, the IEEE 488.2 multi-device routines on a board
 * number), the status variables ibsta, iberr, ibcnt and ibcntl, and the
 * published names and values of the status bits, error codes, time-out
 * codes, configuration options and address-list helpers. Plain C; a C++
 * program includes it as it is.
 *
 * Link against busapi-32: on Windows the import library made from the
 * library's export table (libbusapi-32.a in the build tree's api folder),
 * elsewhere the shared library itself.
 *
 * Every call publishes its status to the four status variables before it
 * returns; they are process-wide. A thread may in addition register its own
 * four variables (RegisterGpibGlobalsForThread), which then receive every
 * published status, of whichever thread.
 *
 * In the 32-bit builds every function is stdcall (the callee removes its
 * arguments) and exported under its plain name.
 */
#ifndef QVGPIB_H
#define QVGPIB_H

/* This header is shared by the applications of every platform, so it is the
 * one place of the API library that tells the platforms apart. */
#if defined(_WIN32)
#define QVGPIB_CALL __stdcall
typedef long qvgpib_long;     /* 32 bits on Windows */
typedef wchar_t qvgpib_wchar; /* UTF-16 on Windows */
#else
#if defined(__i386__)
#define QVGPIB_CALL __attribute__((stdcall))
#else
#define QVGPIB_CALL
#endif
typedef int qvgpib_long; /* the 32 bits of a Windows long */
#if defined(__cplusplus)
typedef char16_t qvgpib_wchar;
#else
#include <uchar.h>
typedef char16_t qvgpib_wchar;
#endif
#endif

/* The library itself defines the variables (QVGPIB_BUILDING); applications
 * import them. */
#if defined(_WIN32) && !defined(QVGPIB_BUILDING)
#define QVGPIB_DATA extern __declspec(dllimport)
#else
#define QVGPIB_DATA extern
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An address word of the IEEE 488.2 routines: the primary address in the
 * low byte, the secondary address as 0x60 + secondary in the high byte (0:
 * none). An address list ends with NOADDR. */
typedef unsigned short Addr4882_t;

/* The callback type of ibnotify. */
typedef int(QVGPIB_CALL* GpibNotifyCallback_t)(int ud, int ibsta, int iberr, qvgpib_long ibcntl,
                                               void* refData);

/* ------------------------------------------------------------ status variables */

/* The published status of the last call (of any thread). Before the first
 * call: user_ibsta 1, user_iberr 3, user_ibcnt 2, user_ibcntl 4. */
QVGPIB_DATA int user_ibsta;
QVGPIB_DATA int user_iberr;
QVGPIB_DATA int user_ibcnt;
QVGPIB_DATA qvgpib_long user_ibcntl;
QVGPIB_DATA const char CopyrightString[];

/* ------------------------------------------------------------ ib* calls */

/* Each returns ibsta unless stated otherwise. ud is a unit descriptor: a
 * board number 0 to 7, a board descriptor from ibfind, or a device
 * descriptor from ibfind or ibdev. */
int QVGPIB_CALL ibask(int ud, int option, int* value);
int QVGPIB_CALL ibbnaA(int ud, const char* boardName);
int QVGPIB_CALL ibbnaW(int ud, const qvgpib_wchar* boardName);
int QVGPIB_CALL ibcac(int ud, int synchronous);
int QVGPIB_CALL ibclr(int ud);
int QVGPIB_CALL ibcmd(int ud, const void* commands, qvgpib_long count);
int QVGPIB_CALL ibcmda(int ud, const void* commands, qvgpib_long count);
int QVGPIB_CALL ibconfig(int ud, int option, int value);
/* A device descriptor, or -1 (iberr tells why). sad: secondary address n as 0x60 + n, 0 for none. */
int QVGPIB_CALL ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
/* Returns 1. */
int QVGPIB_CALL ibdiag(int ud, void* buffer, qvgpib_long count);
int QVGPIB_CALL ibdma(int ud, int enable);
int QVGPIB_CALL ibeos(int ud, int eos);
int QVGPIB_CALL ibeot(int ud, int eot);
/* Returns 0. */
int QVGPIB_CALL ibevent(int ud, short* event);
/* A board or device descriptor for a configured name, or -1. */
int QVGPIB_CALL ibfindA(const char* name);
int QVGPIB_CALL ibfindW(const qvgpib_wchar* name);
int QVGPIB_CALL ibgts(int ud, int shadowHandshake);
int QVGPIB_CALL ibist(int ud, int ist);
int QVGPIB_CALL iblines(int ud, short* lines);
int QVGPIB_CALL ibln(int ud, int pad, int sad, short* listen);
int QVGPIB_CALL ibloc(int ud);
int QVGPIB_CALL ibonl(int ud, int online);
int QVGPIB_CALL ibpad(int ud, int pad);
int QVGPIB_CALL ibpct(int ud);
/* Returns 0. */
int QVGPIB_CALL ibpoke(int ud, qvgpib_long option, qvgpib_long value);
int QVGPIB_CALL ibppc(int ud, int command);
int QVGPIB_CALL ibrd(int ud, void* buffer, qvgpib_long count);
int QVGPIB_CALL ibrda(int ud, void* buffer, qvgpib_long count);
int QVGPIB_CALL ibrdfA(int ud, const char* fileName);
int QVGPIB_CALL ibrdfW(int ud, const qvgpib_wchar* fileName);
/* Returns 0. */
int QVGPIB_CALL ibrdkey(void);
int QVGPIB_CALL ibrpp(int ud, char* ppr);
int QVGPIB_CALL ibrsc(int ud, int systemController);
int QVGPIB_CALL ibrsp(int ud, char* spr);
int QVGPIB_CALL ibrsv(int ud, int statusByte);
int QVGPIB_CALL ibsad(int ud, int sad);
int QVGPIB_CALL ibsic(int ud);
int QVGPIB_CALL ibsre(int ud, int ren);
int QVGPIB_CALL ibstop(int ud);
int QVGPIB_CALL ibtmo(int ud, int tmo);
int QVGPIB_CALL ibtrg(int ud);
int QVGPIB_CALL ibwait(int ud, int mask);
int QVGPIB_CALL ibwrt(int ud, const void* buffer, qvgpib_long count);
int QVGPIB_CALL ibwrta(int ud, const void* buffer, qvgpib_long count);
int QVGPIB_CALL ibwrtfA(int ud, const char* fileName);
int QVGPIB_CALL ibwrtfW(int ud, const qvgpib_wchar* fileName);
/* Returns 0. */
int QVGPIB_CALL ibwrtkey(void);
int QVGPIB_CALL ibnotify(int ud, int mask, GpibNotifyCallback_t callback, void* refData);
/* The lock calls are accepted and do nothing; each returns 0. */
int QVGPIB_CALL iblockxA(int ud, int lockWaitTime, const char* sharedLockName);
int QVGPIB_CALL iblockxW(int ud, int lockWaitTime, const qvgpib_wchar* sharedLockName);
int QVGPIB_CALL ibunlockx(int ud);
int QVGPIB_CALL iblock(int ud);
int QVGPIB_CALL ibunlock(int ud);
/* Returns 0. */
int QVGPIB_CALL ibeventx(void);

/* ------------------------------------------------------------ thread status */

/* The published (process-wide) values. */
int QVGPIB_CALL ThreadIbsta(void);
int QVGPIB_CALL ThreadIberr(void);
int QVGPIB_CALL ThreadIbcnt(void);
qvgpib_long QVGPIB_CALL ThreadIbcntl(void);
/* Returns 0 and changes no status. */
int QVGPIB_CALL SetGpibStatusVariablesForThread(int ibsta, int iberr, qvgpib_long ibcntl);
/* Registers four variables that receive every published status: 0, or 1
 * when variables are registered already (they stay). */
int QVGPIB_CALL RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, qvgpib_long* ibcntl);
/* Returns 0. */
int QVGPIB_CALL UnregisterGpibGlobalsForThread(void);

/* ------------------------------------------------------------ IEEE 488.2 routines */

/* The first argument is the board number; the routines return nothing:
 * their status is in the status variables. */
void QVGPIB_CALL AllSpoll(int board, const Addr4882_t* addrList, short* resultList);
void QVGPIB_CALL DevClear(int board, Addr4882_t addr);
void QVGPIB_CALL DevClearList(int board, const Addr4882_t* addrList);
void QVGPIB_CALL EnableLocal(int board, const Addr4882_t* addrList);
void QVGPIB_CALL EnableRemote(int board, const Addr4882_t* addrList);
/* resultList receives one address word per listener found, at most limit. */
void QVGPIB_CALL FindLstn(int board, const Addr4882_t* padList, short* resultList, int limit);
void QVGPIB_CALL FindRQS(int board, const Addr4882_t* addrList, short* result);
void QVGPIB_CALL PassControl(int board, Addr4882_t addr);
void QVGPIB_CALL PPoll(int board, short* result);
void QVGPIB_CALL PPollConfig(int board, Addr4882_t addr, int dataLine, int lineSense);
void QVGPIB_CALL PPollUnconfig(int board, const Addr4882_t* addrList);
void QVGPIB_CALL RcvRespMsg(int board, void* buffer, qvgpib_long count, int termination);
void QVGPIB_CALL ReadStatusByte(int board, Addr4882_t addr, short* result);
void QVGPIB_CALL Receive(int board, Addr4882_t addr, void* buffer, qvgpib_long count, int termination);
void QVGPIB_CALL ReceiveSetup(int board, Addr4882_t addr);
void QVGPIB_CALL ResetSys(int board, const Addr4882_t* addrList);
void QVGPIB_CALL Send(int board, Addr4882_t addr, const void* buffer, qvgpib_long count, int eotMode);
void QVGPIB_CALL SendCmds(int board, const void* commands, qvgpib_long count);
void QVGPIB_CALL SendDataBytes(int board, const void* buffer, qvgpib_long count, int eotMode);
void QVGPIB_CALL SendIFC(int board);
void QVGPIB_CALL SendList(int board, const Addr4882_t* addrList, const void* buffer, qvgpib_long count,
                          int eotMode);
void QVGPIB_CALL SendLLO(int board);
void QVGPIB_CALL SendSetup(int board, const Addr4882_t* addrList);
void QVGPIB_CALL SetRWLS(int board, const Addr4882_t* addrList);
void QVGPIB_CALL TestSRQ(int board, short* result);
void QVGPIB_CALL TestSys(int board, const Addr4882_t* addrList, short* resultList);
void QVGPIB_CALL Trigger(int board, Addr4882_t addr);
void QVGPIB_CALL TriggerList(int board, const Addr4882_t* addrList);
void QVGPIB_CALL WaitSRQ(int board, short* result);

#ifdef __cplusplus
}
#endif

/* The names and values below are for applications; the library, which has
 * its own, leaves them out (QVGPIB_DECLARATIONS_ONLY). */
#if !defined(QVGPIB_DECLARATIONS_ONLY)

/* The status variables under their published names. */
#define ibsta user_ibsta
#define iberr user_iberr
#define ibcnt user_ibcnt
#define ibcntl user_ibcntl

/* The 8-bit or 16-bit form of the calls that take a name. */
#if defined(UNICODE)
#define ibfind ibfindW
#define ibbna ibbnaW
#define ibrdf ibrdfW
#define ibwrtf ibwrtfW
#define iblockx iblockxW
#else
#define ibfind ibfindA
#define ibbna ibbnaA
#define ibrdf ibrdfA
#define ibwrtf ibwrtfA
#define iblockx iblockxA
#endif

/* ibsta bits */
#define ERR 0x8000  /* the call failed; iberr holds the reason */
#define TIMO 0x4000 /* ended by its time-out */
#define END 0x2000  /* a read ended with END or the EOS character */
#define SRQI 0x1000 /* SRQ is asserted (board) */
#define RQS 0x0800  /* the device has a status byte waiting */
#define CMPL 0x0100 /* the operation is complete */
#define LOK 0x0080  /* remote lockout */
#define REM 0x0040  /* remote state */
#define CIC 0x0020  /* the board is controller in charge */
#define ATN 0x0010  /* ATN is asserted */
#define TACS 0x0008 /* the board is addressed as talker */
#define LACS 0x0004 /* the board is addressed as listener */
#define DTAS 0x0002 /* device trigger state */
#define DCAS 0x0001 /* device clear state */

/* iberr codes */
#define EDVR 0  /* no such board or device, or no free device descriptor */
#define ECIC 1  /* the board is not controller in charge */
#define ENOL 2  /* no listener on the bus */
#define EADR 3  /* addressing error */
#define EARG 4  /* an argument out of range, an unknown option */
#define ESAC 5  /* the board is not system controller */
#define EABO 6  /* the operation was aborted or timed out */
#define ENEB 7  /* the board cannot be opened or its interface failed */
#define EDMA 8  /* DMA error */
#define EOIP 10 /* an asynchronous operation is still pending */
#define ECAP 11 /* the library cannot do this */
#define EFSO 12 /* file system error */
#define EBUS 14 /* a time-out while command bytes were sent */
#define ESTB 15 /* serial poll status bytes were lost */
#define ESRQ 16 /* SRQ stays asserted */
#define ETAB 20 /* a list or table is too small */

/* Time-out codes (ibdev, ibtmo, IbcTMO) */
#define TNONE 0 /* the longest wait (36 hours) */
#define T10us 1
#define T30us 2
#define T100us 3
#define T300us 4
#define T1ms 5
#define T3ms 6
#define T10ms 7
#define T30ms 8
#define T100ms 9
#define T300ms 10
#define T1s 11
#define T3s 12
#define T10s 13
#define T30s 14
#define T100s 15
#define T300s 16
#define T1000s 17

/* EOS word bits (ibdev, ibeos): the EOS character in bits 0 to 7 */
#define REOS 0x0400 /* end a read on the EOS character */
#define XEOS 0x0800 /* send END with a written EOS character */
#define BIN 0x1000  /* compare all 8 bits of the EOS character */

/* End modes of Send, SendList and SendDataBytes; termination of Receive and
 * RcvRespMsg */
#define NULLend 0x00   /* no END */
#define NLend 0x01     /* a line feed with END after the data */
#define DABend 0x02    /* END with the last data byte */
#define STOPend 0x0100 /* only END ends a read (else: the low byte is the EOS character) */

/* Options of ibconfig and ibask */
#define IbcPAD 0x0001
#define IbcSAD 0x0002
#define IbcTMO 0x0003
#define IbcEOT 0x0004
#define IbcPPC 0x0005
#define IbcREADDR 0x0006
#define IbcAUTOPOLL 0x0007
#define IbcCICPROT 0x0008
#define IbcSC 0x000A
#define IbcSRE 0x000B
#define IbcEOSrd 0x000C
#define IbcEOSwrt 0x000D
#define IbcEOScmp 0x000E
#define IbcEOSchar 0x000F
#define IbcPP2 0x0010
#define IbcTIMING 0x0011
#define IbcDMA 0x0012
#define IbcReadAdjust 0x0013
#define IbcWriteAdjust 0x0014
#define IbcSendLLO 0x0017
#define IbcSPollTime 0x0018
#define IbcPPollTime 0x0019
#define IbcEndBitIsNormal 0x001A
#define IbcUnAddr 0x001B
#define IbcHSCableLength 0x001F
#define IbcIst 0x0020
#define IbcRsv 0x0021

/* The same options under the names used with ibask, and the one option
 * that only ibask has */
#define IbaPAD IbcPAD
#define IbaSAD IbcSAD
#define IbaTMO IbcTMO
#define IbaEOT IbcEOT
#define IbaPPC IbcPPC
#define IbaREADDR IbcREADDR
#define IbaAUTOPOLL IbcAUTOPOLL
#define IbaCICPROT IbcCICPROT
#define IbaSC IbcSC
#define IbaSRE IbcSRE
#define IbaEOSrd IbcEOSrd
#define IbaEOSwrt IbcEOSwrt
#define IbaEOScmp IbcEOScmp
#define IbaEOSchar IbcEOSchar
#define IbaPP2 IbcPP2
#define IbaTIMING IbcTIMING
#define IbaDMA IbcDMA
#define IbaReadAdjust IbcReadAdjust
#define IbaWriteAdjust IbcWriteAdjust
#define IbaSendLLO IbcSendLLO
#define IbaSPollTime IbcSPollTime
#define IbaPPollTime IbcPPollTime
#define IbaEndBitIsNormal IbcEndBitIsNormal
#define IbaUnAddr IbcUnAddr
#define IbaHSCableLength IbcHSCableLength
#define IbaIst IbcIst
#define IbaRsv IbcRsv
#define IbaBNA 0x0200 /* the board number of a device */

/* Bus lines in the value of iblines: the low byte tells which lines the
 * board can sense (Valid...), the high byte which are asserted (Bus...). */
#define ValidDAV 0x0001
#define ValidNDAC 0x0002
#define ValidNRFD 0x0004
#define ValidIFC 0x0008
#define ValidREN 0x0010
#define ValidSRQ 0x0020
#define ValidATN 0x0040
#define ValidEOI 0x0080
#define ValidALL 0x00FF
#define BusDAV 0x0100
#define BusNDAC 0x0200
#define BusNRFD 0x0400
#define BusIFC 0x0800
#define BusREN 0x1000
#define BusSRQ 0x2000
#define BusATN 0x4000
#define BusEOI 0x8000

/* Address lists */
#define NOADDR ((Addr4882_t)0xFFFF)
#define MakeAddr(pad, sad) ((Addr4882_t)(((pad)&0xFF) | ((sad)&0xFF) << 8))
#define GetPAD(addr) ((addr)&0xFF)
#define GetSAD(addr) (((addr) >> 8) & 0xFF)

#endif /* !QVGPIB_DECLARATIONS_ONLY */

#endif /* QVGPIB_H */
