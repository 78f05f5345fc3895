// What a sweep read: the size and SHA-256 digest of each input file (the histories and the
// weights), recorded in its plan so that a sweep resumed later, a slice made on another node or
// its report never mixes runs of files that have changed since.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane::optimize {

struct InputStamp {
    std::string file;  // absolute path
    std::uintmax_t bytes = 0;
    std::string sha256;  // lowercase hexadecimal
    bool operator==(const InputStamp&) const = default;
};

// By role: "m1", "h1", "m15", "m5", "weights"; a history given as several files has a stamp for each.
using InputStamps = std::map<std::string, std::vector<InputStamp>>;

// The stamp of a file as it is now. Throws std::invalid_argument naming the file when it cannot be read.
InputStamp stamp_file(const std::string& file);

// An input that differs from its stamp; what() names the file, then and now, and what to do.
class InputChanged : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws InputChanged for the first input whose file differs from its stamp (or is gone).
void check_inputs(const InputStamps& stamps);

}  // namespace solvane::optimize
