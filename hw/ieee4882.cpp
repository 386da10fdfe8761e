/*
 * Parses IEEE 488.2 program messages. parseProgramMessage splits a message at semicolons outside
 * quoted strings, trims each piece and hands it to parseUnit, which separates header from
 * parameters, upper-cases the header and flags common, query and malformed units. unitKey runs the
 * same path on a query table entry, so its key matches ProgramUnit::key(). parseNumeric checks
 * decimal or #H/#Q/#B data by hand before converting it.
 */
#include "ieee4882.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace qvhw {

namespace {

// White space of IEEE 488.2: the bytes 0 to 32 except the line feed.
bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32 && c != '\n'; }

// Also strips the line feed that isBlank excludes, so a terminating newline goes from either end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool isHeaderChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '*' || c == '?';
}

// Longer headers are malformed (a mnemonic has at most 12 characters); a
// bulk data message then costs no copy.
constexpr std::size_t kMaxHeader = 256;

// The header ends at the first blank, not at a line feed: ":meas:volt? 5" gives header
// "MEAS:VOLT?", params "5", query true, common false.
ProgramUnit parseUnit(std::string_view text) {
  ProgramUnit u;
  std::size_t i = 0;
  while (i < text.size() && !isBlank(text[i]))
    ++i;
  // Checked before anything is copied, so an overlong first word returns an invalid unit with
  // empty header and params.
  if (i > kMaxHeader) {
    u.valid = false;
    return u;
  }
  std::string_view h = text.substr(0, i);
  if (!h.empty() && h.front() == ':') h.remove_prefix(1);
  u.params = std::string(trim(text.substr(i)));
  u.common = !h.empty() && h.front() == '*';
  u.query = !h.empty() && h.back() == '?';
  for (char c : h) {
    if (!isHeaderChar(c)) u.valid = false;
    u.header += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // '*' only leads, '?' only ends, and a name follows '*'.
  std::string_view name = u.header;
  if (u.common) name.remove_prefix(1);
  if (u.query) name.remove_suffix(1);
  // A bare "*" or "?" leaves an empty name and is invalid, as is "A*B".
  if (name.empty() || name.find_first_of("*?") != std::string_view::npos) u.valid = false;
  if (u.common && name.find(':') != std::string_view::npos) u.valid = false;
  return u;
}

}  // namespace

std::vector<ProgramUnit> parseProgramMessage(std::string_view msg) {
  std::vector<ProgramUnit> units;
  char quote = 0;
  std::size_t start = 0;
  // The index runs one past the end and reads a virtual ';', which flushes the last unit.
  // "*RST;;*IDN?" gives two units; the empty piece is skipped.
  for (std::size_t i = 0; i <= msg.size(); ++i) {
    char c = i < msg.size() ? msg[i] : ';';
    if (quote) {
      if (c == quote) quote = 0;  // a doubled quote toggles twice
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      std::string_view t = trim(msg.substr(start, i - start));
      if (!t.empty()) units.push_back(parseUnit(t));
      start = i + 1;
    }
  }
  // The virtual ';' was swallowed inside the open quote, so the trailing unit is added here.
  if (quote) {  // an unterminated string: the last unit is malformed
    std::string_view t = trim(msg.substr(start));
    units.push_back(parseUnit(t));
    units.back().valid = false;
  }
  return units;
}

std::string unitKey(std::string_view text) { return parseUnit(trim(text)).key(); }

std::optional<double> parseNumeric(std::string_view s) {
  s = trim(s);
  // "#H1F" gives 1*16+15 = 31. A letter past F maps to 99 and fails every base.
  if (s.size() >= 2 && s[0] == '#') {
    int base = 0;
    switch (std::toupper(static_cast<unsigned char>(s[1]))) {
    case 'H':
      base = 16;
      break;
    case 'Q':
      base = 8;
      break;
    case 'B':
      base = 2;
      break;
    default:
      return std::nullopt;
    }
    if (s.size() == 2 || s.size() > 40) return std::nullopt;
    double v = 0;
    for (char c : s.substr(2)) {
      int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
              : std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                                                             : 99;
      if (d >= base) return std::nullopt;
      v = v * base + d;
    }
    return v;
  }
  if (s.empty() || s.size() > 64) return std::nullopt;
  // Decimal: sign, digits with an optional point, optional exponent.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
    ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i, ++digits;
  }
  // A lone sign or point has no digits and is rejected; "5." and ".5" pass.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
      ++i, ++e;
    if (e == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // strtod needs a null-terminated string, which a string_view need not be.
  std::string copy(s);
  double v = std::strtod(copy.c_str(), nullptr);
  // "1E999" passes the syntax check but overflows to infinity, so it yields nothing.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace qvhw
