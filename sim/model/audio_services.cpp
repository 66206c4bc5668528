// The sound devices (robot_audio.h) wired into the robot: the audio unit's registers, the position
// word's service, refusals traced, and time moved on for them.
#include "OSAPI.h"
#include "hw_regs.h"
#include "robot_model.h"

namespace steerwell::sim {
namespace {

constexpr uint32_t kPortPage = HW_LED_PORT_REG & ~(RobotModel::kPageSize - 1);

}  // namespace

void RobotModel::install_audio() {
    audio_.attach_port_output(&led_port_);
    audio_.apu().set_refusal_sink([this](const ApuModel::Refusal &r) {
        if (!trace_) return;
        const char *name = ApuModel::word_name(r.address);
        emit(event("audio_register_refused")
                 .add("address", int64_t{r.address})
                 .add("register", std::string(name ? name : "?"))
                 .add("value", int64_t{r.value})
                 .add("held", int64_t{r.held})
                 .add("reason", std::string(r.reason)));
    });
    // The other pages are sound pages an engine maps itself (sound_pages); only the port page,
    // shared with the LED, is a window of this model.
    for (uint32_t addr = kPortPage; addr - kPortPage < kPageSize; addr += 4) {
        const bool in_ring = addr - HW_CAPTURE_RING_BASE < HW_CAPTURE_RING_SIZE;
        if (addr == HW_LED_PORT_REG || in_ring || !audio_.maps(addr)) continue;
        map_register(addr, Register{[this, addr] {
                                        advance_devices();
                                        return audio_.read32(addr);
                                    },
                                    [this, addr](uint32_t value) {
                                        advance_devices();
                                        audio_.write32(addr, value);
                                    }});
    }
    serve(OSAPI_GETADCPOSADDR, [this](ServiceContext &) { return audio_.position_word_address(); });
}

std::vector<uint32_t> RobotModel::sound_pages() const {
    std::vector<uint32_t> pages;
    for (const uint32_t page : audio_.mmio_pages()) {
        if (page != kPortPage) pages.push_back(page);
    }
    return pages;
}

uint32_t RobotModel::sound_read(uint32_t addr) {
    advance_devices();
    return audio_.maps(addr & ~3u) ? audio_.read32(addr & ~3u) : 0;
}

void RobotModel::sound_write(uint32_t addr, uint32_t value) {
    advance_devices();
    if (audio_.maps(addr & ~3u)) {
        audio_.write32(addr & ~3u, value);
    } else {
        trace_unmodelled_write(addr, value);
    }
}

void RobotModel::advance_devices() {
    if (instruction_source_) clock_.set_instructions(instruction_source_());
    const uint64_t now = clock_.now_ns();
    if (now <= devices_ns_) return;
    audio_.advance(now - devices_ns_);
    devices_ns_ = now;
}

}  // namespace steerwell::sim
