// The memory card: drive "A:" is a folder on the host.
//
// NOTES
// - Paths arrive as the 16-bit units the runtime widened from 8-bit text. They must read
//   "A:\Dir\...\Name" (drive letter in either case). Each component is looked up in the host
//   folder without regard to case, as on a FAT card; a name that is not there yet (create) keeps
//   the case it was given.
// - Refused, with CardResult::PathRefused: other drives, no drive, "A:" without "\", empty
//   components, "." and "..", characters a FAT name cannot hold (control characters, anything
//   above 0x7E, and " * / : < > ? \ |), names ending in a dot or a blank, components longer than
//   255 characters. A host entry that is a symbolic link or neither a file nor a folder is refused
//   too, and so are two host names that differ only in case (a FAT card cannot hold both). No
//   path can name anything outside the folder.
// - Semantics that the runtime leaves to the firmware: create makes the file or truncates it to
//   zero bytes and does not open it (result 0); open is read-write on an existing file; reads and
//   writes share one position per handle, starting at 0; seek sets the position counted from the
//   start of the file (negative: refused; past the end: allowed, a later write fills the gap with
//   zeros); flush succeeds (every write already reached the host file). Folders are never made
//   by a service. Delete removes a file, also one that is open.
// - Handles are 1..kHandles; a free slot is reused lowest first. Failures are the negative
//   values of CardResult.
// - Faults a scenario injects: set_removed(true) is a card pulled out (every call NoCard, open
//   handles included, until it is put back); a capacity in bytes bounds what the files on the card
//   may hold together. A write that would pass it moves what still fits and fails with IoError
//   ("card full"); growth is counted from the sizes found when the card is first written. The
//   default capacity (64 MiB) also bounds a guest that logs without end.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace steerwell::sim {

enum CardResult : int32_t {
    CardOk = 0,
    NotFound = -1,       // no such file, or a folder on the way is missing
    PathRefused = -2,    // the path breaks a rule above
    NoFreeHandle = -3,   // every handle is in use
    BadHandle = -4,      // not a handle that is open
    IoError = -5,        // the host refused (permissions, disk)
    NoCard = -6,         // the card folder does not exist
};

struct CardPath {
    bool ok = false;
    std::vector<std::string> components;  // as given, in order; at least one when ok
    std::string reason;                   // why the path was refused
};

// Checks a card path's form; touches no host file.
CardPath parse_card_path(std::u16string_view path);
// The path as text for traces and reports (units above 0x7E as \uXXXX).
std::string card_path_text(std::u16string_view path);

class Card {
public:
    static constexpr int kHandles = 8;

    explicit Card(std::filesystem::path root);
    ~Card();
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;

    const std::filesystem::path &root() const { return root_; }
    bool present() const;

    struct Resolved {
        int32_t result = CardOk;        // CardOk, or why not
        std::filesystem::path host;     // the host path the card path names
        bool exists = false;            // the last component is there (a regular file)
        std::string reason;
    };
    // Resolves a card path against the folder. With allow_missing_leaf the last component may be
    // absent (create); every folder on the way must exist.
    Resolved resolve(std::u16string_view path, bool allow_missing_leaf) const;

    int32_t create(std::u16string_view path);
    int32_t open(std::u16string_view path);
    int32_t remove(std::u16string_view path);
    int32_t close(int32_t handle);
    int32_t read(int32_t handle, std::span<uint8_t> out, uint32_t &moved);
    int32_t write(int32_t handle, std::span<const uint8_t> data, uint32_t &moved);
    int32_t seek(int32_t handle, int32_t position);
    int32_t flush(int32_t handle);
    int32_t size(int32_t handle) const;  // bytes, or a negative CardResult
    int open_handles() const;
    void close_all();

    // Injected faults (see NOTES).
    void set_removed(bool removed) { removed_ = removed; }
    bool removed() const { return removed_; }
    static constexpr uint64_t kDefaultCapacity = 64ull << 20;
    void set_capacity(uint64_t bytes) { capacity_ = bytes; }
    uint64_t capacity() const { return capacity_; }
    // Bytes the card's files hold together (walks the folder once, then keeps count).
    uint64_t used_bytes();
    // Fills the card: the capacity becomes what is used now.
    void fill_up() { capacity_ = used_bytes(); }
    uint64_t writes_refused_full() const { return full_refusals_; }
    // Creates of one card path that failed, and why the last did: a log that cannot be created
    // loses a line at each try, and nothing else tells the user.
    struct FailedCreates {
        uint64_t count = 0;
        std::string reason;
    };
    FailedCreates failed_creates(std::u16string_view path) const;

    // Why the last refused or failed call failed, for the trace.
    const std::string &last_reason() const { return last_reason_; }

private:
    struct Slot {
        int fd = -1;
        uint64_t position = 0;
    };
    Slot *slot(int32_t handle);
    const Slot *slot(int32_t handle) const;
    int32_t fail(int32_t result, std::string reason);
    int32_t create_failed(std::u16string_view path, int32_t result, std::string reason);

    std::filesystem::path root_;
    std::array<Slot, kHandles> slots_{};
    std::string last_reason_;
    bool removed_ = false;
    uint64_t capacity_ = kDefaultCapacity;
    bool used_known_ = false;
    uint64_t used_ = 0;
    uint64_t full_refusals_ = 0;
    std::map<std::u16string, FailedCreates> failed_creates_;  // by the path as given
};

}  // namespace steerwell::sim
