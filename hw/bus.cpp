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
  evaluate();
}

void Bus::detach(BusNode* node) {
  _nodes.erase(std::remove(_nodes.begin(), _nodes.end(), node), _nodes.end());
  _ndacHolders.erase(std::remove(_ndacHolders.begin(), _ndacHolders.end(), node), _ndacHolders.end());
  if (_inFlight && _src == node) {
    if (_evDeliver) _clock.cancel(_evDeliver);
    _evDeliver = 0;
    _inFlight = _delivered = false;
    _src = nullptr;
    _ndacHolders.clear();
  }
  if (drivenBy(node)) drive(node, L_CONTROL, false);
  _driven.erase(std::remove_if(_driven.begin(), _driven.end(), [&](const Driven& d) { return d.node == node; }),
                _driven.end());
  if (_inFlight && _delivered && _ndacHolders.empty()) complete();
  evaluate();
}

uint8_t Bus::drivenBy(const BusNode* node) const {
  for (const Driven& d : _driven)
    if (d.node == node) return d.lines;
  return 0;
}

void Bus::drive(BusNode* node, uint8_t lines, bool asserted) {
  lines &= L_CONTROL;
  Driven* pd = nullptr;
  for (Driven& d : _driven)
    if (d.node == node) pd = &d;
  if (!pd) {
    if (!asserted) return;
    _driven.push_back(Driven{node, 0});
    pd = &_driven.back();
  }
  pd->lines = asserted ? (pd->lines | lines) : (pd->lines & ~lines);
  uint8_t after = 0;
  for (const Driven& d : _driven) after |= d.lines;
  uint8_t before = _control;
  if (after == before) return;
  _control = after;
  record(BusLogEntry::LINES, after, (after & L_ATN) != 0, (after & L_EOI) != 0, nullptr);
  // A byte sent in the other ATN state is withdrawn before anyone hears of
  // the change (a talker's data byte dies when the controller takes control).
  if (((before ^ after) & L_ATN) && _inFlight && !_delivered && _atnByte != ((after & L_ATN) != 0)) withdraw();
  std::vector<BusNode*> nodes = _nodes;
  for (BusNode* n : nodes) n->linesChanged(before, after);
  evaluate();
}

bool Bus::isAcceptor(const BusNode* n, bool atnNow) const {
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
  evaluate();
  return true;
}

void Bus::evaluate() {
  if (_inEvaluate) {
    _evaluateAgain = true;
    return;
  }
  _inEvaluate = true;
  do {
    _evaluateAgain = false;
    if (!_inFlight || _delivered || _evDeliver) continue;
    bool atnNow = atn();
    bool any = false, ready = true;
    for (BusNode* n : _nodes) {
      if (!isAcceptor(n, atnNow)) continue;
      any = true;
      if (!n->isReady(atnNow)) {
        ready = false;
        break;
      }
    }
    if (any && ready)
      _evDeliver = _clock.scheduleIn(_tHandshake, [this] {
        _evDeliver = 0;
        deliver();
      });
  } while (_evaluateAgain);
  _inEvaluate = false;
}

void Bus::deliver() {
  if (!_inFlight || _delivered) return;
  bool atnNow = atn();
  std::vector<BusNode*>& acceptors = _acceptors;
  acceptors.clear();
  for (BusNode* n : _nodes) {
    if (!isAcceptor(n, atnNow)) continue;
    if (!n->isReady(atnNow)) {
      evaluate();  // someone became busy meanwhile: wait for it
      return;
    }
    acceptors.push_back(n);
  }
  if (acceptors.empty()) return;  // the listeners went away: the byte waits
  _delivered = true;
  _ndacHolders.clear();
  record(BusLogEntry::BYTE, _byte, _atnByte, _eoiByte, _src);
  for (BusNode* n : acceptors)
    if (n->receive(_byte, _atnByte, _eoiByte)) _ndacHolders.push_back(n);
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
  if (src) src->sent();
  evaluate();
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

void Bus::record(BusLogEntry::Kind k, uint8_t b, bool atnFlag, bool eoi, const BusNode* src) {
  if (!_fLog) return;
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
