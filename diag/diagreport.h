// The diagnostic utility buswatch: an installation report of the Windows
// version, what the driver's local devices answer to an identification read,
// the version keys of two other vendors' GPIB software and the installed
// version file. It reaches the kernel driver through the ordinary file
// interface only (open and read of a channel file) and uses none of the
// package's libraries. The report goes to the log file buswatch.log in the
// user's profile folder, then to the console; that file is the one whose
// presence switches on the API library's call log at its next load.
#pragma once

#include <ostream>

// The program's title line and build text, each on a line of its own.
extern const char* const c_szDiagTitle;
extern const char* const c_szDiagBuild;

// Channel 0 of the device protocol "gdi" of the first four cards of the
// kernel driver, then of the first four devices of a second device family.
constexpr int c_cDiagLocal = 8;
extern const char* const c_mpszDiagLocal[c_cDiagLocal];

// Writes the whole report to the stream, every line ending with "\n".
void report(std::ostream& os);

// The program: the title and build text to the console at once, warnings to
// the error stream, the title and the report to the log file, then the report
// to the console. Returns 0 in every case.
int runBuswatch(std::ostream& osConsole, std::ostream& osError);
