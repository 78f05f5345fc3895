// The print seam: every line the system prints for the user goes through here.
// The default sink is standard output; the window redirects it to its live log while
// its worker runs, tests capture it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::core {

class PrintSink {
public:
    virtual ~PrintSink() = default;
    // Receives raw text as a stream would: whole lines, fragments, several lines at once.
    virtual void write(std::string_view text) = 0;
    // False for a sink that throws every text away: print() then skips making the line.
    virtual bool keeps_text() const { return true; }
};

// Throws every text away (a run whose printed lines nobody reads).
class DiscardSink final : public PrintSink {
public:
    void write(std::string_view) override {}
    bool keeps_text() const override { return false; }
};

class StdoutSink final : public PrintSink {
public:
    void write(std::string_view text) override;
    // The system's error number of the first write to standard output that failed (a full disk, a
    // closed pipe), or 0: what was printed after it is lost, and the entry must say so.
    static int first_error();
};

// Collects every printed line (tests).
class CaptureSink final : public PrintSink {
public:
    void write(std::string_view text) override;
    std::vector<std::string> lines() const;  // complete lines so far
    std::string text() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::string buffer_;
};

// Prints one line: `text` followed by a line feed, written in one piece. Text that is not valid
// UTF-8 is printed with U+FFFD in place of each damaged piece.
void print(std::string_view text);
// Whether what is printed now is kept (false while every text is thrown away): a caller that
// prints often may skip composing its lines then.
bool prints_kept();
// Writes raw text (no line feed added; damaged UTF-8 repaired the same way within `text`).
void print_raw(std::string_view text);

std::shared_ptr<PrintSink> set_print_sink(std::shared_ptr<PrintSink> sink);  // returns the previous

class ScopedPrintSink {
public:
    explicit ScopedPrintSink(std::shared_ptr<PrintSink> sink) : previous_(set_print_sink(std::move(sink))) {}
    ~ScopedPrintSink() { set_print_sink(previous_); }
    ScopedPrintSink(const ScopedPrintSink&) = delete;
    ScopedPrintSink& operator=(const ScopedPrintSink&) = delete;

private:
    std::shared_ptr<PrintSink> previous_;
};

// Writes a program's usage text to standard output: 0, or 1 after one line on standard error
// ("<program>: cannot write the output: <why>") when it could not be written.
int write_usage(const char* program, const char* usage);

}  // namespace solvane::core
