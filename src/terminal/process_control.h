// Process control: ending every process of an image name, launching an executable without
// waiting, and asking whether a file exists. The simulated terminal provides its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace solvane::process_control {

struct KillResult {
    bool ran = false;    // the kill command could be run at all (its own exit status is not judged)
    std::string output;  // what it printed
    std::string error;   // why it could not be run, when `ran` is false
};

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    virtual KillResult kill_image(const std::string& image_name) = 0;
    // Launches `path` without arguments and without waiting; the error text on failure.
    virtual std::optional<std::string> launch_detached(const std::string& path) = 0;
    virtual bool file_exists(const std::string& path) = 0;
};

// This machine has no terminal processes to control: the kill cannot run and launches fail;
// file_exists looks at the file system.
class UnavailableProcessControl final : public ProcessControl {
public:
    KillResult kill_image(const std::string& image_name) override;
    std::optional<std::string> launch_detached(const std::string& path) override;
    bool file_exists(const std::string& path) override;
};

ProcessControl& process_control();
std::shared_ptr<ProcessControl> set_process_control(std::shared_ptr<ProcessControl> replacement);

}  // namespace solvane::process_control
