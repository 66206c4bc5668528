/*
 * Connects one engine run to the coverage and profile collectors and writes their results. The
 * constructor checks the image, the options and the output paths before it registers as the
 * engine's observer; the callbacks then forward each event to the collectors that were asked for.
 * write() renders what has been gathered, so it belongs after the run.
 */
#include "guest_recording.h"

#include <algorithm>
#include <fstream>

namespace steerwell::sim {
namespace {

GuestDebugInfo read_image(const std::filesystem::path &image) {
    try {
        return GuestDebugInfo::load(image);
    } catch (const DebugInfoError &e) {
        throw RecordingError(std::string("--coverage and --profile need the image as an ELF file: ") + e.what());
    }
}

void write_file(const std::filesystem::path &path, const auto &fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) fill(out);
    // Closing flushes the buffer, so the check below also catches a write that fails this late. If
    // the open failed, fill is skipped and the same check throws.
    out.close();
    if (!out) throw RecordingError("cannot write " + path.string());
}

}  // namespace

// info_ is read from options_.image, not from the moved-from parameter, so options_ must stay
// declared before info_. The profile keeps a reference to info_, which therefore has to outlive
// it.
GuestRecording::GuestRecording(RecordingOptions options, RobotEngine &engine)
    : options_(std::move(options)), engine_(engine), info_(read_image(options_.image)) {
    if (!options_.coverage.empty()) {
        if (!info_.has_lines())
            throw RecordingError(options_.image.string() +
                                 " has no DWARF line table, which --coverage needs: build the image with -g "
                                 "(--profile works without it)");
        const auto &files = info_.files();
        // Without this check, write_lcov() would skip each file and leave an empty tracefile after
        // a full run.
        if (std::none_of(files.begin(), files.end(), [&](const std::string &f) {
                return LineCoverage::tracefile_name(f, options_.source_root).has_value();
            }))
            throw RecordingError(options_.image.string() + "'s line table names no source file under " +
                                 options_.source_root.string() +
                                 ": run from the repository's root, with the image built with -g");
        coverage_.emplace();
    }
    if (!options_.profile.empty()) profile_ = std::make_unique<GuestProfile>(info_);
    // A file that cannot be written is told before the run, not after it.
    for (const std::filesystem::path &path : {options_.coverage, options_.profile}) {
        // Append mode creates a missing file but keeps existing content, so a constructor that
        // fails later does not wipe earlier results.
        if (!path.empty() && !std::ofstream(path, std::ios::binary | std::ios::app))
            throw RecordingError("cannot write " + path.string());
    }
    detail_ = engine_.set_execution_observer(this);
    if (detail_ == ExecutionDetail::None) {
        // The destructor does not run when a constructor throws, so the observer has to be removed
        // here before the object is gone.
        engine_.set_execution_observer(nullptr);
        throw RecordingError(std::string("the ") + engine_.name() + " engine runs no guest code to cover or profile");
    }
    if (profile_ && detail_ != ExecutionDetail::Blocks) {
        engine_.set_execution_observer(nullptr);
        throw RecordingError(std::string("--profile needs counts of every block, which the ") + engine_.name() +
                             " engine does not give: run it on the unicorn engine");
    }
}

GuestRecording::~GuestRecording() { engine_.set_execution_observer(nullptr); }

void GuestRecording::block_ran(uint32_t address, uint32_t size, uint32_t instructions) {
    if (coverage_) coverage_->add_block(address, size);
    if (profile_) profile_->block(address, size, instructions);
}

void GuestRecording::block_translated(uint32_t address, uint32_t size) {
    if (coverage_) coverage_->mark_block(address, size);
}

void GuestRecording::frame_callback_started() {
    if (profile_) profile_->callback_started();
}

void GuestRecording::frame_callback_finished(uint64_t instructions) {
    if (profile_) profile_->callback_finished(instructions);
}

void GuestRecording::write() const {
    if (coverage_) {
        write_file(options_.coverage, [&](std::ostream &out) {
            coverage_->write_lcov(out, info_, options_.test_name, options_.source_root);
        });
    }
    if (profile_) {
        const std::string title = options_.image.string() + " on the " + engine_.name() + " engine";
        write_file(options_.profile, [&](std::ostream &out) { profile_->write_table(out, title); });
        std::filesystem::path folded = options_.profile;
        // Appends to the whole name: run.txt gives run.txt.folded, with the extension kept.
        folded += ".folded";
        write_file(folded, [&](std::ostream &out) { profile_->write_folded(out); });
    }
}

}  // namespace steerwell::sim
