// The audio bench: firmware services over a host folder and the device models on the host bus.
#include "audio_bench.h"

#include <cstring>

#include "Audio.h"
#include "OSAPI.h"
#include "host/osapi_host.h"
#include "vexla.h"

namespace audio_bench {

namespace {

// The gate and bus hooks are bare functions with no context argument, so they reach the bench
// through this pointer. It holds one bench, so two must not be alive at the same time.
Bench *current = nullptr;

// Keeps the low byte of each 16-bit unit and stops at the zero unit, so only single-byte
// characters survive.
std::string narrow(uintptr_t wide) {
    std::string out;
    for (auto p = reinterpret_cast<const uint16_t *>(wide); *p; ++p) out.push_back(char(*p));
    return out;
}

uint32_t bus_read32(uint32_t addr) {
    // The audio model gets first claim on an address; whatever it does not map goes to the
    // microphone model.
    if (current->apu.maps(addr)) return current->apu.read32(addr);
    return current->mic.read32(addr);
}
void bus_write32(uint32_t addr, uint32_t value) {
    if (current->apu.maps(addr)) {
        current->apu.write32(addr, value);
    } else {
        current->mic.write32(addr, value);
    }
}
void *bus_ptr(uint32_t addr) { return current->mic.ptr(addr); }

const OSAPI_HostBus kBus = {&bus_read32, &bus_write32, &bus_ptr};

constexpr uint32_t kFail = 0xFFFFFFFFu;

}  // namespace

Bytes read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Bench::Bench(const std::filesystem::path &card_root) : root_(card_root) {
    std::filesystem::remove_all(root_);  // a fresh card for every bench
    std::filesystem::create_directories(root_ / "Test");
    apu.set_memory([](uint32_t addr, uint8_t *dst, size_t n) {
        uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Audio_Buffer));
        uint32_t off = addr - base;
        // Unsigned subtraction turns an address below the buffer into a huge offset, which the
        // first test rejects. That test must come first, as it keeps the size minus the offset
        // from wrapping. With 4 bytes left, a request for 8 is refused.
        if (off > AUDIO_BUFFER_SIZE || n > AUDIO_BUFFER_SIZE - off) return false;
        std::memcpy(dst, Audio_Buffer + off, n);
        return true;
    });
    apu.set_sink([this](const uint8_t *b, size_t n) { played.insert(played.end(), b, b + n); });
    // Set before the hooks are installed, because they dereference it unchecked.
    current = this;
    OSAPI_Host_SetGate(&Bench::gate);
    OSAPI_Host_SetBus(&kBus);
}

Bench::~Bench() {
    OSAPI_Host_SetGate(nullptr);
    OSAPI_Host_SetBus(nullptr);
    current = nullptr;
}

void Bench::advance(uint64_t ns) {
    now_ns_ += ns;
    apu.advance(ns);
    mic.advance(ns);
}

std::filesystem::path Bench::host_path(const std::string &card_path) const {
    std::filesystem::path p = root_;
    // "A:\Test\x" becomes Test/x under the root; empty parts from doubled or trailing backslashes
    // are skipped.
    std::string rest = card_path.rfind("A:\\", 0) == 0 ? card_path.substr(3) : card_path;
    for (size_t at = 0, end; at <= rest.size(); at = end + 1) {
        end = rest.find('\\', at);
        if (end == std::string::npos) end = rest.size();
        if (end > at) p /= rest.substr(at, end - at);
    }
    return p;
}

std::vector<std::string> Bench::log_lines() const {
    Bytes b = read_file(host_path(PXR_LOG_PATH));
    std::string all(b.begin(), b.end());
    std::vector<std::string> out;
    // Only text ended by CR LF counts as a line, so "a\r\nb" yields just "a".
    for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2)
        out.push_back(all.substr(at, end - at));
    return out;
}

uint32_t Bench::gate(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
    return current->serve(gate, service, args);
}

uint32_t Bench::serve(uint32_t gate, uint32_t service, const uintptr_t args[4]) {
    if (gate != OSAPI_GATE_GENERAL) return 0;
    auto file = [this](uintptr_t h) -> std::fstream * {
        auto it = files_.find(int32_t(h));
        return it == files_.end() ? nullptr : it->second.get();
    };
    switch (service) {
    case OSAPI_FS_FILECREATE: {
        std::string path = narrow(args[1]);
        if (fail_create_.count(path)) return kFail;
        // The temporary stream creates or empties the file and closes it at once; the caller gets
        // no handle and must open the file separately.
        std::ofstream(host_path(path), std::ios::binary | std::ios::trunc);
        return 0;
    }
    case OSAPI_FS_FILEOPEN: {
        // Opening with in and out but no trunc fails when the file does not exist, and keeps the
        // contents when it does.
        auto f = std::make_unique<std::fstream>(host_path(narrow(args[0])),
                                                std::ios::binary | std::ios::in | std::ios::out);
        if (!*f) return kFail;
        // Handle numbers only go up, so a closed handle finds no file instead of someone else's.
        files_[next_handle_] = std::move(f);
        return uint32_t(next_handle_++);
    }
    case OSAPI_FS_FILEDELETE: return std::filesystem::remove(host_path(narrow(args[0]))) ? 0 : kFail;
    case OSAPI_FS_FILECLOSE: files_.erase(int32_t(args[0])); return 0;
    case OSAPI_FS_FILESEEK: {
        std::fstream *f = file(args[0]);
        if (!f) return kFail;
        f->clear();
        f->seekg(std::streamoff(int32_t(args[1])));
        f->seekp(std::streamoff(int32_t(args[1])));
        return 0;
    }
    case OSAPI_FS_FILEREAD: {
        auto *moved = reinterpret_cast<uint32_t *>(args[3]);
        *moved = 0;
        std::fstream *f = file(args[0]);
        if (!f) return kFail;
        f->clear();
        // A stream needs a reposition between writing and reading; this one also makes reads start
        // where the last write or seek ended.
        f->seekg(f->tellp());
        f->read(reinterpret_cast<char *>(args[1]), std::streamsize(args[2]));
        *moved = uint32_t(f->gcount());
        // A short read sets the fail bit, which would make tellg return -1, so the clear must
        // precede it. End of file is still success, with a smaller count.
        f->clear();
        f->seekp(f->tellg());
        return 0;
    }
    case OSAPI_FS_FILEWRITE: {
        auto *moved = reinterpret_cast<uint32_t *>(args[3]);
        *moved = 0;
        std::fstream *f = file(args[0]);
        if (!f) return kFail;
        f->write(reinterpret_cast<const char *>(args[1]), std::streamsize(args[2]));
        // A failed write shows only as a count of 0, since the service still returns 0.
        if (*f) *moved = uint32_t(args[2]);
        f->clear();
        return 0;
    }
    case OSAPI_FS_FILEFLUSH: {
        std::fstream *f = file(args[0]);
        if (f) f->flush();
        return 0;
    }
    case OSAPI_GETADCPOSADDR: return mic.position_word_address();
    // One sleep unit is 6000 ns: 166 units advance the clock and both models by 996000 ns, which
    // the millisecond timer below still rounds down to 0 from a fresh start.
    case OSAPI_SLEEP: advance(uint64_t(uint32_t(args[0])) * 6000); return 0;
    case OSAPI_GETTIMER2: return uint32_t(now_ns_ / 1000000);  // milliseconds
    default: return 0;
    }
}

}  // namespace audio_bench
