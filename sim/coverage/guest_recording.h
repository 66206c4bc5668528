// Coverage and profile of one run: reads the image's symbols and line table, observes the engine
// and writes the tracefile and the profile at the end. What SimulationRun installs for --coverage
// and --profile.
//
// NOTES
// - Coverage needs the image's DWARF line table (an image built with -g) naming at least one file
//   under source_root; without it the constructor fails with a message that says so. A profile
//   needs only the ELF's symbols.
// - On an engine that reports every block (ExecutionDetail::Blocks) counts are exact. On one that
//   reports translated code (ExecutionDetail::Translated) each line that ran counts 1 (ran at
//   least once), and a profile cannot be made: the constructor refuses it.
// - The profile goes to PROFILE (the table) and PROFILE.folded (the folded stacks).
// - File names in the tracefile are relative to source_root when under it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "execution_observer.h"
#include "guest_debug_info.h"
#include "guest_profile.h"
#include "line_coverage.h"
#include "robot_engine.h"

namespace steerwell::sim {

class RecordingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RecordingOptions {
    std::filesystem::path image;
    std::filesystem::path coverage;  // the tracefile; empty: none
    std::filesystem::path profile;   // the profile table; empty: none
    std::filesystem::path source_root;
    std::string test_name;           // the tracefile's TN record
};

class GuestRecording : public ExecutionObserver {
public:
    // Reads the image and installs itself on the engine. Throws RecordingError.
    GuestRecording(RecordingOptions options, RobotEngine &engine);
    ~GuestRecording() override;
    GuestRecording(const GuestRecording &) = delete;
    GuestRecording &operator=(const GuestRecording &) = delete;

    // Writes the files asked for. Throws RecordingError when one cannot be written.
    void write() const;

    const LineCoverage *coverage() const { return coverage_ ? &*coverage_ : nullptr; }
    const GuestProfile *profile() const { return profile_.get(); }

    void block_ran(uint32_t address, uint32_t size, uint32_t instructions) override;
    void block_translated(uint32_t address, uint32_t size) override;
    void frame_callback_started() override;
    void frame_callback_finished(uint64_t instructions) override;

private:
    RecordingOptions options_;
    RobotEngine &engine_;
    ExecutionDetail detail_ = ExecutionDetail::None;
    GuestDebugInfo info_;
    std::optional<LineCoverage> coverage_;
    std::unique_ptr<GuestProfile> profile_;
};

}  // namespace steerwell::sim
