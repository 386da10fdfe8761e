#include "bus.h"

#include <algorithm>
#include <cstdio>

namespace qvhw {

BusNode::~BusNode() = default;

Bus::Bus(Clock& clock) : _clock(clock) {}

Bus::~Bus() {
  if (_evDeliver) _clock.cancel(_evDeliver);
}

void Bus::attach(BusNode* node) {
  if (std::find(_nodes.begin(), _nodes.end(), node) == _nodes.end()) _nodes.push_back(node);
  ++_epoch;
  evaluate();
}

void Bus::detach(BusNode* node) {
  if (std::find(_nodes.begin(), _nodes.end(), node) == _nodes.end()) return;
  if (node->_busLines) drive(node, L_CONTROL, false);  // the others hear it go
  ++_epoch;
  _nodes.erase(std::remove(_nodes.begin(), _nodes.end(), node), _nodes.end());
  _ndacHolders.erase(std::remove(_ndacHolders.begin(), _ndacHolders.end(), node), _ndacHolders.end());
  if (_inFlight && _src == node) {
    if (_evDeliver) _clock.cancel(_evDeliver);
    _evDeliver = 0;
    _inFlight = _delivered = false;
    _src = nullptr;
    _ndacHolders.clear();
  }
  if (_inFlight && _delivered && _ndacHolders.empty()) complete();
  evaluate();
}

void Bus::drive(BusNode* node, uint8_t lines, bool asserted) {
  lines &= L_CONTROL;
  node->_busLines = asserted ? (node->_busLines | lines) : (node->_busLines & ~lines);
  uint8_t after = 0;
  for (const BusNode* n : _nodes)
    after |= n->_busLines;
  uint8_t before = _control;
  if (after == before) return;
  _control = after;
  ++_epoch;
  record(BusLogEntry::LINES, after, (after & L_ATN) != 0, (after & L_EOI) != 0, nullptr);
  // A byte sent in the other ATN state is withdrawn before anyone hears of
  // the change (a talker's data byte dies when the controller takes control).
  if (((before ^ after) & L_ATN) && _inFlight && !_delivered && _atnByte != ((after & L_ATN) != 0)) withdraw();
  std::vector<BusNode*> nodes = _nodes;
  for (BusNode* n : nodes)
    n->linesChanged(before, after);
  evaluate();
}

inline bool Bus::isAcceptor(const BusNode* n, bool atnNow) const {
  if (!n->isPowered()) return false;
  if (_inFlight && n == _src) return false;
  if (atnNow) return (drivenBy(n) & L_ATN) == 0;
  return n->isListener();
}

uint8_t Bus::lines() const {
  uint8_t l = _control;
  bool atnNow = atn();
  bool anyAcceptor = false, notReady = false;
  for (const BusNode* n : _nodes) {
    if (!isAcceptor(n, atnNow)) continue;
    anyAcceptor = true;
    if (!n->isReady(atnNow)) notReady = true;
  }
  if (notReady) l |= L_NRFD;
  if (_inFlight && !_delivered) {
    l |= L_DAV;
    if (_eoiByte) l |= L_EOI;
    if (anyAcceptor) l |= L_NDAC;
  } else if (_inFlight) {
    if (!_ndacHolders.empty()) l |= L_NDAC;
  } else if (anyAcceptor) {
    l |= L_NDAC;  // idle acceptors hold NDAC until the next byte is taken
  }
  return l;
}

bool Bus::sendByte(BusNode* source, uint8_t b, bool eoi) {
  if (_inFlight) return false;
  _inFlight = true;
  _delivered = false;
  _src = source;
  _byte = b;
  _atnByte = atn();
  _eoiByte = eoi;
  if (_inEvaluate) {
    _evaluateAgain = true;
    return true;
  }
  // The usual byte: the same source to the same one acceptor as before
  // (nothing changed them). The same as evaluateNow(), unless asking the
  // acceptor made the bus look again.
  if (_accEpoch == _epoch && _accSrc == _src && _accAtn == _atnByte && _acceptors.size() == 1 && !_evDeliver) {
    _inEvaluate = true;
    _evaluateAgain = false;
    bool ready = _acceptors.front()->isReady(_atnByte);
    _inEvaluate = false;
    if (!_evaluateAgain) {
      if (ready) {
        _epochScheduled = _epoch;
        _evDeliver = _clock.schedule(_clock.now() + _tHandshake, &Bus::deliverEvent, this);
      }
      return true;
    }
  }
  evaluateNow();
  return true;
}

// The acceptors of the byte in flight, collected again only when the source,
// the ATN state or anything that can change them (epoch) differs.
inline void Bus::collectAcceptors(bool atnNow) {
  if (_accEpoch == _epoch && _accSrc == _src && _accAtn == atnNow) return;
  recollectAcceptors(atnNow);
}

void Bus::recollectAcceptors(bool atnNow) {
  _acceptors.clear();
  for (BusNode* n : _nodes)
    if (isAcceptor(n, atnNow)) _acceptors.push_back(n);
  _accEpoch = _epoch;
  _accSrc = _src;
  _accAtn = atnNow;
}

bool Bus::acceptorsReady(bool atnNow) const {
  for (const BusNode* n : _acceptors)
    if (!n->isReady(atnNow)) return false;
  return true;
}

void Bus::evaluate() {
  if (_inEvaluate) {
    _evaluateAgain = true;
    return;
  }
  evaluateNow();
}

void Bus::evaluateNow() {
  _inEvaluate = true;
  do {
    _evaluateAgain = false;
    if (!_inFlight || _delivered || _evDeliver) continue;
    bool atnNow = atn();
    collectAcceptors(atnNow);
    if (!_acceptors.empty() && acceptorsReady(atnNow)) {
      _epochScheduled = _epoch;
      _evDeliver = _clock.schedule(_clock.now() + _tHandshake, &Bus::deliverEvent, this);
    }
  } while (_evaluateAgain);
  _inEvaluate = false;
}

void Bus::deliverEvent(void* self) {
  Bus* bus = static_cast<Bus*>(self);
  bus->_evDeliver = 0;
  // The usual byte: data to one listener, nothing changed on the bus since
  // the delivery was scheduled, no log. The same as deliver(), shorter.
  if (bus->_inFlight && !bus->_delivered && !bus->_atnByte && bus->_epoch == bus->_epochScheduled && !bus->_fLog &&
      bus->_acceptors.size() == 1)
    return bus->deliverData();
  bus->deliver();
}

void Bus::deliverData() {
  _delivered = true;
  _ndacHolders.clear();
  BusNode* n = _acceptors.front();
  if (n->receive(_byte, false, _eoiByte)) _ndacHolders.push_back(n);
  if (_inFlight && _delivered && _ndacHolders.empty()) complete();
}

void Bus::deliver() {
  if (!_inFlight || _delivered) return;
  bool atnNow = atn();
  // An acceptor that released NRFD is committed to take the byte: only a
  // change on the bus since then makes us look again.
  if (_epoch != _epochScheduled) {
    collectAcceptors(atnNow);
    if (_acceptors.empty()) return;  // the listeners went away: the byte waits
    if (!acceptorsReady(atnNow)) {
      evaluate();  // someone became busy meanwhile: wait for it
      return;
    }
  }
  if (_atnByte) ++_epoch;  // a command may address or unaddress listeners
  _delivered = true;
  _ndacHolders.clear();
  record(BusLogEntry::BYTE, _byte, _atnByte, _eoiByte, _src);
  // receive() may change the bus; walk a copy-free index over the set.
  for (std::size_t i = 0; i < _acceptors.size(); ++i)
    if (_acceptors[i]->receive(_byte, _atnByte, _eoiByte)) _ndacHolders.push_back(_acceptors[i]);
  if (_inFlight && _delivered && _ndacHolders.empty()) complete();
}

void Bus::abandon(BusNode* source) {
  if (!_inFlight || _delivered || _src != source) return;
  if (_evDeliver) _clock.cancel(_evDeliver);
  _evDeliver = 0;
  record(BusLogEntry::WITHDRAWN, _byte, _atnByte, _eoiByte, source);
  _inFlight = false;
  _src = nullptr;
}

void Bus::releaseNdac(BusNode* node) {
  auto it = std::find(_ndacHolders.begin(), _ndacHolders.end(), node);
  if (it == _ndacHolders.end()) return;
  _ndacHolders.erase(it);
  if (_inFlight && _delivered && _ndacHolders.empty()) complete();
}

void Bus::complete() {
  BusNode* src = _src;
  _inFlight = _delivered = false;
  _src = nullptr;
  if (src) src->sent();  // a next byte from it is evaluated by sendByte
}

void Bus::withdraw() {
  if (_evDeliver) _clock.cancel(_evDeliver);
  _evDeliver = 0;
  BusNode* src = _src;
  record(BusLogEntry::WITHDRAWN, _byte, _atnByte, _eoiByte, src);
  _inFlight = _delivered = false;
  _src = nullptr;
  if (src) src->withdrawn();
}

void Bus::logEntry(BusLogEntry::Kind k, uint8_t b, bool atnFlag, bool eoi, const BusNode* src) {
  _log.push_back(BusLogEntry{_clock.nextSeq(), _clock.now(), k, b, atnFlag, eoi, src});
}

std::string Bus::bytesText() const {
  std::string s;
  char buf[16];
  for (const BusLogEntry& e : _log) {
    if (e.kind != BusLogEntry::BYTE) continue;
    std::snprintf(buf, sizeof buf, "%s%c=%02X%s", s.empty() ? "" : " ", e.atn ? 'a' : 'd', e.byte, e.eoi ? "+e" : "");
    s += buf;
  }
  return s;
}

}  // namespace qvhw
