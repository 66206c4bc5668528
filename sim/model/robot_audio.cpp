/*
 * Joins the audio unit and the microphone ring behind one set of bus and time calls. The unit is
 * asked first, and an address it does not map falls through to the ring.
 */
#include "robot_audio.h"

#include <algorithm>

namespace steerwell::sim {

RobotAudio::RobotAudio(uint32_t position_word_addr) : ring_(position_word_addr) {
    // Set in the body because input_ is declared after ring_ and is not yet constructed when ring_
    // is initialised.
    ring_.set_source(input_.source());
}

void RobotAudio::output_to(const std::filesystem::path &path) {
    if (output_) output_->close();
    output_ = std::make_unique<AudioOutput>(path);
    apu_.set_sink(output_->sink_for(apu_));
}

uint32_t RobotAudio::read32(uint32_t addr) const {
    if (apu_.maps(addr)) return apu_.read32(addr);
    return ring_.read32(addr);
}

void RobotAudio::write32(uint32_t addr, uint32_t value) {
    if (apu_.maps(addr))
        apu_.write32(addr, value);
    else
        ring_.write32(addr, value);
}

void RobotAudio::advance(uint64_t ns) {
    apu_.advance(ns);
    ring_.advance(ns);
}

void RobotAudio::close() {
    if (output_) output_->close();
}

std::vector<uint32_t> RobotAudio::mmio_pages() const {
    std::vector<uint32_t> pages;
    for (uint32_t p : ApuModel::mmio_pages()) pages.push_back(p);
    const uint32_t word = ring_.position_word_address();
    // The unsigned difference wraps for a word below the ring, so one comparison covers both
    // sides.
    if (word - HW_CAPTURE_RING_BASE >= HW_CAPTURE_RING_SIZE) pages.push_back(word & ~0xFFFu);
    std::sort(pages.begin(), pages.end());
    // unique drops only adjacent repeats, hence the sort first.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

}  // namespace steerwell::sim
