// The bus core as a module: the descriptor kvGpib through which a host
// learns the timer rate and the three drivers, sizes the memory of one card,
// and has a complete card (environment adapter, card, drivers "gco", "gdi"
// and "gti", two channels per driver with four down and four up buffers
// each) built in its own blocks. The module never allocates or frees
// memory: a card ends when the host frees its blocks.
//
// Kernel-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gca.h"
#include "gco.h"
#include "gdi.h"
#include "gpibcards.h"
#include "gti.h"
#include "kivflat.h"

namespace QVdepGpib100 {

using QVdepKiv100::KivDriverDesc;
using QVdepKiv100::KivDriverObject;
using QVdepKiv100::KivEnvC;
using QVdepKiv100::KivMemInfo;
using QVdepKiv100::KivMod;

// Entries of the memory block list of one card.
enum : int {
    c_iMemEnv = 0,     // the environment adapter
    c_iMemCard = 1,    // the card
    c_iMemDriver = 2,  // the drivers "gco", "gdi", "gti"
    c_iMemChan = 5,    // six channel groups
    c_cChanGroup = 6,  // two channels per driver
    c_cBufPool = 4,    // buffers per pool and direction
    c_cMemGroup = 1 + 2 * c_cBufPool,
    c_cMemCard = c_iMemChan + c_cChanGroup * c_cMemGroup,  // 59
};

// How to build each driver, in driver index order ("gco", "gdi", "gti"),
// for hosts that build drivers one by one.
extern KivDriverObject mpuDo[3];

// Storage of the three protocol objects, built by ctKvGpib.
alignas(Gpib_gco_Proto) extern unsigned char mpGco[sizeof(Gpib_gco_Proto)];
alignas(Gpib_gdi_Proto) extern unsigned char mpGdi[sizeof(Gpib_gdi_Proto)];
alignas(Gpib_gti_Proto) extern unsigned char mpGti[sizeof(Gpib_gti_Proto)];

}  // namespace QVdepGpib100

extern "C" {

// The module descriptor.
extern QVdepKiv100::KivMod kvGpib;

// Builds the three protocol objects and enters them in the driver
// descriptors; runs once before a host reads the descriptors (again: the
// same objects in the same places).
void ctKvGpib();

// Fills the first 59 entries of mpmi with the block sizes of one card (null
// addresses) and returns 59; with fewer than 59 entries writes nothing and
// returns -59.
int getMemGifCard(QVdepKiv100::KivMod* pum, QVdepKiv100::KivMemInfo* mpmi, int cmi);

// Builds a complete card in the host's blocks of a list that getMemGifCard
// filled; returns the card (its KivCard part). A block of the wrong size or
// a card block without an address stops the program.
void* newGifCard(QVdepKiv100::KivMod* pum, const QVdepKiv100::KivEnvC* pueC, QVdepKiv100::KivMemInfo* mpmi,
                 int cmi, void* pArg, int32_t lAddr);

// Does nothing: a card ends when the host frees its blocks.
void deleteGifCard(QVdepKiv100::KivCard* puc);

// Builds only a card object in pmi->_p (register base, architecture, fIntr
// nonzero for interrupt mode). Its time source is a module-wide adapter over
// pue: every card built this way reads the time through the table of the
// latest call.
void* ctGifCard(QVdepKiv100::KivMod* pum, QVdepKiv100::KivMemInfo* pmi, int32_t lAddr, void* pArg, int fIntr,
                const QVdepKiv100::KivEnvC* pue);

// Build one driver over the card in pmi->_p; they neither check the block
// size nor add the driver to the card (KivCard::initDriver does).
void* ctGifControl(QVdepKiv100::KivMod* pum, QVdepKiv100::KivMemInfo* pmi, const QVdepKiv100::KivCard* pca);
void* ctGifDevice(QVdepKiv100::KivMod* pum, QVdepKiv100::KivMemInfo* pmi, const QVdepKiv100::KivCard* pca);
void* ctGifTest(QVdepKiv100::KivMod* pum, QVdepKiv100::KivMemInfo* pmi, const QVdepKiv100::KivCard* pca);

}  // extern "C"
