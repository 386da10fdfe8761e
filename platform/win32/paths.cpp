// Where a name given to CreateFileA leads: a device of the kernel stand-in
// (\\.\NAME\rest, resolved through \DosDevices\) or a file of the host,
// found through one mapping of drive letters and backslashes onto the
// machine's file-system root. A relative name is the host process's own: on
// the simulated PC the program's own file calls and the library's Win32
// calls run in one process, so both must reach the same file.
#include <cctype>
#include <vector>

#include "win32sim.h"

namespace qvwin32 {
namespace {

bool isSep(char ch) { return ch == '\\' || ch == '/'; }

// Splits on both separators, dropping empty and "." components; ".." takes
// the previous component away but never climbs above the start, as Windows
// does for a full path.
std::vector<std::string> components(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    auto flush = [&] {
        if (cur == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!cur.empty() && cur != ".") {
            parts.push_back(cur);
        }
        cur.clear();
    };
    for (char ch : s) {
        if (isSep(ch)) {
            flush();
        } else {
            cur += ch;
        }
    }
    flush();
    return parts;
}

}  // namespace

PathTarget mapPath(const char* szName, const std::string& root) {
    PathTarget t;
    if (szName == nullptr || szName[0] == '\0') {
        t.kind = PathTarget::Invalid;
        t.error = ERROR_PATH_NOT_FOUND;
        return t;
    }
    const std::string s(szName);
    // Device namespace: \\.\NAME[\rest], either separator.
    if (s.size() >= 4 && isSep(s[0]) && isSep(s[1]) && s[2] == '.' && isSep(s[3])) {
        std::string rest = s.substr(4);
        for (char& ch : rest) {
            if (ch == '/') {
                ch = '\\';
            }
        }
        if (rest.empty() || rest[0] == '\\') {
            t.kind = PathTarget::Invalid;
            t.error = ERROR_INVALID_NAME;
            return t;
        }
        t.kind = PathTarget::Device;
        t.path = "\\\\.\\" + rest;
        return t;
    }
    // Other network or namespace prefixes have no place on this machine.
    if (s.size() >= 2 && isSep(s[0]) && isSep(s[1])) {
        t.kind = PathTarget::Invalid;
        t.error = ERROR_BAD_NETPATH;
        return t;
    }
    std::string base = root;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const bool fDrive = s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
    if (fDrive || isSep(s[0])) {
        // X:\a\b (and the drive-relative X:a\b) under <root>/x/; a name
        // rooted on the current drive (\a\b) is on C:.
        t.kind = PathTarget::File;
        t.drive =
            base + "/" + (fDrive ? static_cast<char>(std::tolower(static_cast<unsigned char>(s[0]))) : 'c');
        t.path = t.drive;
        for (const std::string& c : components(fDrive ? s.substr(2) : s)) {
            t.path += "/" + c;
        }
        return t;
    }
    // Relative to the process's current folder on the host: only the
    // separators change.
    t.kind = PathTarget::File;
    t.path = s;
    for (char& ch : t.path) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    return t;
}

}  // namespace qvwin32
