// mpop's header filter for the benchmarks: reads the header it is given and answers "skip this
// message" (exit status 2), so that mpop reads every header through TOP and downloads nothing.
#include <unistd.h>

int main() {
    char buf[65536];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 2;
}
