// A stand-in for the terminal in the Windows process-control test: it runs until it is ended.
#include <windows.h>

int main() {
    // Its own process is signalled only when it has ended: a wait that lasts until the process is killed.
    ::WaitForSingleObject(::GetCurrentProcess(), INFINITE);
    return 0;
}
