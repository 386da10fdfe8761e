// The serial poll of one device by its board, the step that ibrsp and the
// autopoll sweep share: the board listens, the device talks in serial-poll
// mode, one status byte comes, and serial-poll mode ends again.
#include "ifis.h"

using namespace QVdepGpib100;

IfBoard::PollE IfBoard::serialPoll(const BusAddr& dev, uint8_t* pStb, Time t,
                                   const std::function<void(uint8_t)>& onByte) {
    BusClient* pc = _pClient;
    BusCmdBuf cb(busAddr());
    if (!cb.addrSelfListen()) {
        return POLL_ADDR;
    }
    const uint32_t iSpe = cb.size();
    if (!cb.addCmd(BC_SPE) || !cb.addAddr(BC_MTA, dev)) {
        return POLL_ADDR;
    }
    const uint32_t k = pc->cmd(cb.data(), cb.size(), t);
    if (pc->isFail()) {
        // Once SPE is out, the device must not stay in serial-poll mode.
        if (k > iSpe) {
            pc->endSerialPoll(t);
        }
        return POLL_CMD;
    }
    uint8_t b = 0;
    const uint32_t n = pc->rd(&b, 1, t, GpibTermIn(), nullptr);
    if (pc->isFail()) {
        pc->endSerialPoll(t);
        return POLL_READ;
    }
    if (n != 1) {
        pc->endSerialPoll(t);
        return POLL_COUNT;
    }
    *pStb = b;
    if (onByte) {
        onByte(b);
    }
    const uint8_t mpb[] = {BC_SPD, BC_UNT, BC_UNL};
    pc->cmd(mpb, sizeof mpb, t);
    return pc->isFail() ? POLL_END : POLL_OK;
}
