// Placeholder console program.
#include <cstdio>

int main() {
    std::puts("qvprobe");
    return 0;
}
