// How a console program meets the system it runs on: its arguments are UTF-8 text and what it writes
// to standard output and standard error is UTF-8, on every system. On Linux that is how things are;
// on Windows start_console_program makes it so.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::core {

// Called first in every console entry's main. On Windows:
// - the arguments: every executable's manifest asks for UTF-8 as the program's code page (so argv,
//   the environment and the system's narrow calls speak UTF-8); where the system does not honour
//   that (Windows 10 before version 1903), argc and argv are replaced by the wide command line
//   converted to UTF-8, so no letter of a path arrives as '?';
// - standard output and standard error that are a console: what the program writes to them reaches
//   the console through its wide write (UTF-16), in whole characters however the C library cuts the
//   bytes, in the order written; the console's code page is left as it is. At exit (and on abort)
//   everything written is shown before the program ends. Output that is redirected (a file, a pipe)
//   is not touched: the same bytes as on Linux.
// Elsewhere it changes nothing.
void start_console_program(int& argc, char**& argv);

// Whether `stream` (stdout or stderr) was a console or terminal when the program started.
bool is_terminal(std::FILE* stream);

// UTF-8 bytes that arrive in pieces, turned into UTF-16 in whole characters: the start of a character
// cut off at the end of one piece waits for the rest in the next. Damaged bytes come out as U+FFFD,
// each damaged piece once, as valid_utf8 (core/text.h) repairs them.
class Utf16Pieces {
public:
    std::u16string feed(std::string_view bytes);
    // What is still waiting (a character never completed) as U+FFFD.
    std::u16string finish();

private:
    std::string waiting_;
};

#ifdef _WIN32
// The arguments of a Windows command line (argv[0] included), as the system splits it, in UTF-8.
std::vector<std::string> arguments_from_command_line(const wchar_t* command_line);
#endif

}  // namespace solvane::core
