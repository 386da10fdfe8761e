// The report of the diagnostic utility and the program's steps.
#include "diagreport.h"

#include <string>

#include "diaglog.h"
#include "diagreg.h"
#include "plat_user.h"

const char* const c_szDiagTitle = "buswatch - QVGPIB bus diagnostic utility";
const char* const c_szDiagBuild = "6130-1014";

const char* const c_mpszDiagLocal[c_cDiagLocal] = {
    "\\\\.\\QVGPIB_LCL_0\\gdi\\0", "\\\\.\\QVGPIB_LCL_1\\gdi\\0", "\\\\.\\QVGPIB_LCL_2\\gdi\\0",
    "\\\\.\\QVGPIB_LCL_3\\gdi\\0", "\\\\.\\QVMERU_LCL_0\\gdi\\0", "\\\\.\\QVMERU_LCL_1\\gdi\\0",
    "\\\\.\\QVMERU_LCL_2\\gdi\\0", "\\\\.\\QVMERU_LCL_3\\gdi\\0",
};

namespace {

// The identification read asks for this much; the driver answers a shorter
// request with nothing.
constexpr DWORD c_cbIdent = 1024;

void reportWindowsVersion(std::ostream& os) {
    os << "WindowsVersion ";
    // The size field must be set before GetVersionExA; the rest starts zeroed.
    OSVERSIONINFOA vi = {};
    vi.dwOSVersionInfoSize = sizeof vi;
    if (GetVersionExA(&vi)) {
        // The service-pack text is NUL-terminated inside its field; a full
        // field without one is taken as it stands.
        size_t cch = 0;
        while (cch < sizeof vi.szCSDVersion && vi.szCSDVersion[cch] != '\0')
            ++cch;
        os << vi.dwMajorVersion << ' ' << vi.dwMinorVersion << ' ' << vi.dwBuildNumber << ' '
           << vi.dwPlatformId << ' ' << '(' << std::string(vi.szCSDVersion, cch) << ')';
    } else {
        os << "(nil)";
    }
    // The " 64bit" suffix is written on both paths and is not queried.
    os << " 64bit\n";
}

// One local device: the error of a refused open, or the bytes that one read
// gave, exactly as they came (the driver's text has no terminating NUL).
void reportLocal(std::ostream& os, int i) {
    os << "local interface " << i << ": ";
    HANDLE h = CreateFileA(c_mpszDiagLocal[i], FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    // A refused open prints the Win32 error code and reads nothing.
    if (h == INVALID_HANDLE_VALUE) {
        os << " can't open (" << GetLastError() << ")\n";
        return;
    }
    std::string sBuf(c_cbIdent, '\0');
    DWORD cb = 0;
    // Only one read is made. A failed read, or a count beyond the buffer, prints empty
    // parentheses.
    if (!ReadFile(h, sBuf.data(), c_cbIdent, &cb, nullptr) || cb > c_cbIdent)
        cb = 0;
    os << '(';
    // write, not <<, so NUL bytes inside the answer are printed as they came.
    os.write(sBuf.data(), static_cast<std::streamsize>(cb));
    os << ")\n";
    CloseHandle(h);
}

void reportAgilent(std::ostream& os) {
    DiagRegKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Agilent\\IO Libraries\\CurrentVersion");
    if (!key.isOpen()) {
        os << "Agilent IO Libraries registry key not found\n";
        return;
    }
    os << "Agilent IO Libraries (BaseDir): " << DiagRegValue(key, "BaseDir").asString() << '\n';
    os << "Agilent IO Libraries (Current Version): " << DiagRegValue(key, "CurrentVersion").asString()
       << '\n';
    // Subkeys INTF0 through INTF8 are tried in turn, and those that do not open are skipped, so
    // INTF9 is never read.
    for (int j = 0; j <= 8; ++j) {
        std::string sSub = "INTF0";
        // Only the last character changes, giving one digit per subkey.
        sSub.back() = static_cast<char>('0' + j);
        DiagRegKey intf(key.hKey(), sSub.c_str());
        if (!intf.isOpen())
            continue;
        os << "  interface " << j << ' ' << DiagRegValue(intf, "Interface").asString() << ' '
           << DiagRegValue(intf, "Name").asString() << '\n';
    }
}

void reportNi(std::ostream& os) {
    DiagRegKey key(HKEY_LOCAL_MACHINE, "SOFTWARE\\National Instruments\\NI-488.2M");
    if (!key.isOpen()) {
        os << "NI-488.2M registry key not found\n";
        return;
    }
    os << "NI-488.2M (Current Version): " << DiagRegValue(key, "CurrentVersion").asString() << '\n';
}

// A text file's whole content, read as text (CR LF read as "\n"); false when
// it does not open.
bool readTextFile(const std::string& sPath, std::string* psText) {
    HANDLE h = CreateFileA(sPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    std::string sRaw;
    char mpch[4096];
    DWORD cb = 0;
    // Reads until ReadFile fails or returns 0 bytes at the end of the file; what was read before a
    // failure is kept.
    while (ReadFile(h, mpch, sizeof mpch, &cb, nullptr) && cb != 0)
        sRaw.append(mpch, cb > sizeof mpch ? sizeof mpch : cb);
    CloseHandle(h);
    psText->clear();
    // Only a CR directly followed by LF is dropped, so "a\r\nb\r" becomes "a\nb\r".
    for (size_t i = 0; i < sRaw.size(); ++i) {
        if (sRaw[i] == '\r' && i + 1 < sRaw.size() && sRaw[i + 1] == '\n')
            continue;
        psText->push_back(sRaw[i]);
    }
    return true;
}

void reportInstall(std::ostream& os) {
    std::optional<std::string> sProgramFiles = diagEnvValue("PROGRAMFILES");
    if (!sProgramFiles) {
        os << "unable to get PROGRAMFILES\n";
        return;
    }
    const std::string sInstall = *sProgramFiles + "\\Varnok\\QV488.2";
    os << "install path: " << sInstall << '\n';
    std::string sVersion;
    if (readTextFile(sInstall + "\\version.txt", &sVersion))
        os << "installed version: (" << sVersion << ")\n";
    else
        os << "unable to get version file\n";
}

}  // namespace

void report(std::ostream& os) {
    // Sections come in a fixed order: Windows version, the eight local devices, the two vendors'
    // keys, then the installation.
    reportWindowsVersion(os);
    for (int i = 0; i < c_cDiagLocal; ++i)
        reportLocal(os, i);
    reportAgilent(os);
    reportNi(os);
    reportInstall(os);
}

int runBuswatch(std::ostream& osConsole, std::ostream& osError) {
    // The title is flushed at once, so the console shows it before the log file is created.
    osConsole << c_szDiagTitle << '\n' << c_szDiagBuild << '\n' << std::flush;
    bool fProfile = false;
    const std::string sLog = diagLogPath(&fProfile);
    if (!fProfile)
        osError << "Warning: can't get USERPROFILE environment variable\n" << std::flush;
    DiagFileBuf fb;
    // A failed create still lets the report run: the buffer drops the bytes, and osLog goes bad
    // without stopping the program.
    if (!fb.create(sLog))
        osError << "Warning: can't create buswatch.log file\n" << std::flush;
    std::ostream osLog(&fb);
    osLog << c_szDiagTitle << '\n' << c_szDiagBuild << '\n';
    report(osLog);
    // The log is complete before the console shows the report.
    osLog.flush();
    // The log's handle is released before the console report, so the file is complete and closed
    // while the console is written.
    fb.close();
    report(osConsole);
    osConsole.flush();
    return 0;
}
