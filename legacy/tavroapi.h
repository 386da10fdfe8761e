// The legacy API of tavroapi, the maker's older Tv* call set for 32-bit
// programs: what an application includes to call the library.
//
// Every call returns 0 for success, else its function code (a multiple of
// 30) plus a legacy error number below 30 (TvErrE in tvboard.h); TvSetBoard
// returns the bare 16 for a board index above 7. Integer arguments are
// 16-bit values passed in 32-bit slots: only the low 16 bits count. An
// address is a decimal device code: 700 + primary address for a device
// (the last two digits 0 to 30), below 10 for the interface board itself.
// A secondary argument 0 to 31 is sent as secondary address; any other
// value means none. Calls work on the current board (TvSetBoard, board 0
// at load), which TvInit or TvInitDevice opens.
#pragma once

#include "plat_user.h"

extern "C" {

USHORT WINAPI TvSetBoard(int board);
USHORT WINAPI TvAbortio(int unused);
USHORT WINAPI TvClear(int addr);
// *pWord: the byte read, with 0x8000 set when an end condition ended the read.
USHORT WINAPI TvEntByte(int addr, int sec, USHORT* pWord);
// *pCount: the room on entry, the bytes read on return.
USHORT WINAPI TvEnter(int addr, int sec, void* pBuffer, USHORT* pCount);
// Appends what the device sends to the file.
USHORT WINAPI TvEntFile(int addr, int sec, const char* szFile);
// Only the second argument (the own address) is used.
USHORT WINAPI TvInit(int unused1, int own, int unused3, int unused4);
USHORT WINAPI TvLAG(int addr, int sec);
USHORT WINAPI TvLLO(void);
USHORT WINAPI TvLocal(int addr);
USHORT WINAPI TvMyStat(int stb);
// Writes the word's low byte; with bit 0x8000 set the terminator follows.
USHORT WINAPI TvOutByte(int addr, int sec, USHORT* pWord);
USHORT WINAPI TvOutCmd(const char* szCommands);
USHORT WINAPI TvOutFile(int addr, int sec, const char* szFile);
// *pCount: the length on entry, the bytes written (terminator included) on
// return.
USHORT WINAPI TvOutput(int addr, int sec, const void* pData, USHORT* pCount);
USHORT WINAPI TvPPD(int addr);
USHORT WINAPI TvPPE(int addr, int config);
USHORT WINAPI TvPPU(void);
USHORT WINAPI TvRemote(int addr);
USHORT WINAPI TvResume(void);
USHORT WINAPI TvSet(int addr, int timeout, int termIn, int termOut);
USHORT WINAPI TvSPoll(int addr, USHORT* pStb);
// *pWord: the selector 1 to 5 on entry, the status on return.
USHORT WINAPI TvStatus(USHORT* pWord);
USHORT WINAPI TvTAG(int addr, int sec);
USHORT WINAPI TvTrigger(int addr);
USHORT WINAPI TvUNL(void);
USHORT WINAPI TvUnSet(int addr);
USHORT WINAPI TvUNT(void);
USHORT WINAPI TvOutCmdByte(int b);
// As TvEnter and TvOutput with a signed 32-bit count.
USHORT WINAPI TvEnterLong(int addr, int sec, void* pBuffer, LONG* pCount);
USHORT WINAPI TvOutputLong(int addr, int sec, const void* pData, LONG* pCount);
USHORT WINAPI TvInitDevice(int own);

}  // extern "C"
