// IEEE 488.2 message syntax and status bits for the instrument models: the
// bits of the status byte and of the standard event status register, and
// the parsing of a program message into its units (headers, queries,
// numeric parameters) that an instrument needs to act on common commands
// and to look up its own queries.
//
// Not modelled: the header path rule of compound headers (every unit is
// taken as a whole header; a leading colon is ignored), suffix and
// character program data, block data (#0 / #n), expressions, and the
// parser's error recovery inside a unit (a malformed unit is a command
// error and ends the message).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvhw {

namespace s4882 {
// Status byte. RQS is the bit a serial poll sends; *STB? reports MSS, the
// summary, in the same place.
constexpr uint8_t MAV = 0x10;  // message available (output queue not empty)
constexpr uint8_t ESB = 0x20;  // event status bit: ESR & ESE not 0
constexpr uint8_t RQS = 0x40;  // request service (serial poll)
constexpr uint8_t MSS = 0x40;  // master summary status (*STB?)
// Standard event status register (and its enable register).
constexpr uint8_t OPC = 0x01;  // operation complete
constexpr uint8_t RQC = 0x02;  // request control
constexpr uint8_t QYE = 0x04;  // query error
constexpr uint8_t DDE = 0x08;  // device-dependent error
constexpr uint8_t EXE = 0x10;  // execution error
constexpr uint8_t CME = 0x20;  // command error
constexpr uint8_t URQ = 0x40;  // user request
constexpr uint8_t PON = 0x80;  // power on
}  // namespace s4882

// One program message unit.
struct ProgramUnit {
  std::string header;   // upper case, without a leading ':' (and with the '?')
  std::string params;   // the program data after the header, blanks trimmed
  bool query = false;   // the header ends with '?'
  bool common = false;  // the header starts with '*'
  bool valid = true;    // false: not a well-formed unit (a command error)
  // The key a query table is searched with: header, one blank, parameters.
  std::string key() const { return params.empty() ? header : header + " " + params; }
};

// Splits a complete program message into its units. The terminator (a final
// line feed) and blanks around units are dropped; ';' inside quoted strings
// does not separate; empty units are skipped.
std::vector<ProgramUnit> parseProgramMessage(std::string_view msg);

// The normalised form of a query table entry (as ProgramUnit::key()).
std::string unitKey(std::string_view text);

// Decimal numeric program data ("16", "+1.6E1", "16.4" rounds to 16) or a
// non-decimal one ("#H10", "#Q20", "#B10000"). Nothing when it is not a
// number.
std::optional<double> parseNumeric(std::string_view s);

}  // namespace qvhw
