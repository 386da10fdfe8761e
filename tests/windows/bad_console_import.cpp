// Faulty on purpose: a console program that imports from advapi32.dll, which
// its expectations (scripts/win-exports/qvbad_con_import.txt) do not allow.
#include <windows.h>

int main() {
    HKEY h = nullptr;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_QUERY_VALUE, &h) == ERROR_SUCCESS ? 0 : 1;
}
