// Linked into every console entry on Windows: standard output and standard error are switched to
// binary mode before main runs, so the lines the program writes end in LF, the same bytes as on Linux
// (text mode would write CR LF).
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

[[maybe_unused]] const bool kBinaryOutput = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
}();

}  // namespace
