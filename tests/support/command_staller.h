// A bus node that takes the first n command bytes and then holds NRFD under
// ATN until it is lifted (or for ever), so that a command transfer stops
// part-way: the byte after the n is left with the controller, and it and
// whatever follows go out once the stall is lifted.
#pragma once

#include "bus.h"

namespace qvtest {

class CommandStaller : public qvhw::BusNode {
public:
    CommandStaller(qvhw::Bus& b, int n) : _bus(b), _cLeft(n) { _bus.attach(this); }
    ~CommandStaller() override { _bus.detach(this); }
    CommandStaller(const CommandStaller&) = delete;
    CommandStaller& operator=(const CommandStaller&) = delete;

    void lift() {
        _fLifted = true;
        _bus.readinessChanged();
    }

    const char* nodeName() const override { return "staller"; }
    bool isListener() const override { return false; }
    bool isReady(bool atn) const override { return !atn || _cLeft > 0 || _fLifted; }
    bool receive(uint8_t, bool atn, bool) override {
        if (atn)
            --_cLeft;
        return false;
    }

private:
    qvhw::Bus& _bus;
    int _cLeft;
    bool _fLifted = false;
};

}  // namespace qvtest
