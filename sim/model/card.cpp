/*
 * Carries out file operations on card paths against a folder of the host. Calls that take a path
 * parse it, then resolve it to a host file by listing one folder per component; calls that take a
 * handle go straight to its slot, which holds a descriptor and a position kept here. The bytes in
 * use are summed once, on first need, and then adjusted as files are created, written and removed.
 * Most failures pass through fail(), which stores the reason as text beside the returned code.
 */
#include "card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace steerwell::sim {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxComponent = 255;

// Accepts printable ASCII only, so narrowing to char in parse_card_path loses nothing. The slash
// must stay barred because the host would take it as a folder separator.
bool fat_name_char(char16_t c) {
    if (c < 0x20 || c > 0x7E) return false;
    return std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos;
}

// Folds A to Z only and ignores the locale, so a match does not depend on the host's settings.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Works on the text alone and touches no file. "A:\LOG\a.txt" yields the components "LOG" and
// "a.txt".
CardPath parse_card_path(std::u16string_view path) {
    CardPath out;
    // Drops components gathered so far, so a refused path never carries a partial result.
    auto refuse = [&](std::string reason) {
        out.ok = false;
        out.components.clear();
        out.reason = std::move(reason);
        return out;
    };
    // The length tests come first in each condition, so the indexing stays in range.
    if (path.size() < 2 || path[1] != u':') return refuse("no drive: card paths begin with A:");
    if (path[0] != u'A' && path[0] != u'a') return refuse("drive other than A:");
    if (path.size() < 3 || path[2] != u'\\') return refuse("A: must be followed by \\");

    std::u16string_view rest = path.substr(3);
    if (rest.empty()) return refuse("names the card's root folder, not a file");
    while (true) {
        const size_t cut = rest.find(u'\\');
        // For the last component cut is npos and substr takes all that remains. A trailing
        // backslash leaves an empty rest, which the next round refuses.
        const std::u16string_view part = rest.substr(0, cut);
        if (part.empty()) return refuse("empty component");
        // Letting these through would allow a path to climb out of the card's folder.
        if (part == u"." || part == u"..") return refuse("\".\" and \"..\" are not allowed");
        if (part.size() > kMaxComponent) return refuse("component longer than 255 characters");
        std::string name;
        for (char16_t c : part) {
            if (!fat_name_char(c)) return refuse("character a card name cannot hold");
            name.push_back(static_cast<char>(c));
        }
        // FAT systems commonly drop such endings, so "a." and "a" could mean the same file. back()
        // is valid because empty components were refused above.
        if (name.back() == '.' || name.back() == ' ') return refuse("name ends in a dot or a blank");
        out.components.push_back(std::move(name));
        if (cut == std::u16string_view::npos) break;
        rest = rest.substr(cut + 1);
    }
    out.ok = true;
    return out;
}

std::string card_path_text(std::u16string_view path) {
    std::string out;
    for (char16_t c : path) {
        if (c >= 0x20 && c <= 0x7E) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}

Card::Card(fs::path root) : root_(std::move(root)) {}

Card::~Card() { close_all(); }

// Asks the host each time, so a folder that disappears during a run is noticed at the next path
// call.
bool Card::present() const {
    std::error_code ec;
    return !removed_ && fs::is_directory(root_, ec);
}

uint64_t Card::used_bytes() {
    if (!used_known_) {
        used_ = 0;
        std::error_code ec;
        // Bounded walk: a card folder is small; links are not followed.
        for (fs::recursive_directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            if (it->is_regular_file(e2) && !it->is_symlink(e2)) used_ += it->file_size(e2);
        }
        used_known_ = true;
    }
    return used_;
}

namespace {
// Reports 0 when the size cannot be read, as path_size does.
uint64_t file_size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
uint64_t path_size(const fs::path &p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}
}  // namespace

namespace {

Card::Resolved refused(int32_t result, std::string reason) {
    Card::Resolved r;
    r.result = result;
    r.reason = std::move(reason);
    return r;
}

// FAT case folding: the host folder is searched, not asked, so "TEST" finds "Test". The name
// found (the last one, when more match) and how many match.
struct FoldedMatch {
    std::string found;
    int matches = 0;
};
// Goes on after the first match, because resolve needs the count to refuse an ambiguous name.
FoldedMatch find_folded(const fs::path &dir, const std::string &want, std::error_code &ec) {
    FoldedMatch m;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (same_name_folded(name, want)) {
            m.found = name;
            ++m.matches;
        }
    }
    return m;
}

}  // namespace

// Walks down from the root, replacing each requested name with the host's own spelling:
// "A:\LOG\TEST.TXT" can end at Log/Test.txt. A malformed path is reported as such even when there
// is no card.
Card::Resolved Card::resolve(std::u16string_view path, bool allow_missing_leaf) const {
    const CardPath parsed = parse_card_path(path);
    if (!parsed.ok) return refused(PathRefused, parsed.reason);
    if (!present()) return refused(NoCard, "the card folder does not exist");
    Resolved r;
    fs::path dir = root_;
    for (size_t i = 0; i < parsed.components.size(); ++i) {
        const std::string &want = parsed.components[i];
        const bool leaf = i + 1 == parsed.components.size();
        std::error_code ec;
        const FoldedMatch m = find_folded(dir, want, ec);
        if (ec) return refused(IoError, "cannot list " + dir.string() + ": " + ec.message());
        if (m.matches > 1)
            return refused(PathRefused, "the card folder holds names that differ only in case: " + want);
        // Only the last component may be missing, and only when the caller allows it. The new file
        // then gets the caller's spelling, since there is no host name to adopt.
        if (m.matches == 0) {
            if (!(leaf && allow_missing_leaf)) return refused(NotFound, leaf ? "no such file" : "no such folder: " + want);
            r.host = dir / want;
            r.exists = false;
            return r;
        }
        const fs::path next = dir / m.found;
        // symlink_status looks at the link itself; a status that followed it could accept a target
        // outside the card's folder.
        const fs::file_status st = fs::symlink_status(next, ec);
        if (ec || fs::is_symlink(st)) return refused(PathRefused, "a symbolic link on the card: " + m.found);
        if (!leaf) {
            if (!fs::is_directory(st)) return refused(NotFound, "not a folder: " + m.found);
            dir = next;
            continue;
        }
        if (fs::is_directory(st)) return refused(NotFound, "a folder, not a file: " + m.found);
        // Keeps out devices and pipes; opening a pipe could block the whole call.
        if (!fs::is_regular_file(st)) return refused(PathRefused, "neither a file nor a folder: " + m.found);
        r.host = next;
        r.exists = true;
    }
    return r;
}

// Returns the code it is given so callers can fail in one statement. The text outlives later
// successes of close, read, write, seek and flush; only create, open and remove clear it here.
int32_t Card::fail(int32_t result, std::string reason) {
    last_reason_ = std::move(reason);
    return result;
}

// Handles count from 1 and index slots_ from 0. A negative descriptor marks a free slot, so a
// stale handle gives null until its slot is used again.
Card::Slot *Card::slot(int32_t handle) {
    if (handle < 1 || handle > kHandles) return nullptr;
    Slot &s = slots_[static_cast<size_t>(handle - 1)];
    return s.fd >= 0 ? &s : nullptr;
}

const Card::Slot *Card::slot(int32_t handle) const { return const_cast<Card *>(this)->slot(handle); }

Card::FailedCreates Card::failed_creates(std::u16string_view path) const {
    const auto it = failed_creates_.find(std::u16string(path));
    return it == failed_creates_.end() ? FailedCreates{} : it->second;
}

// Counts under the path text as passed in, not the resolved host file, and includes paths refused
// before the host was asked. A later success does not reset the count.
int32_t Card::create_failed(std::u16string_view path, int32_t result, std::string reason) {
    FailedCreates &f = failed_creates_[std::u16string(path)];
    ++f.count;
    f.reason = reason;
    return fail(result, std::move(reason));
}

// Makes an empty file, or empties an existing one, and leaves no handle open; writing to it needs
// open() afterwards.
int32_t Card::create(std::u16string_view path) {
    const Resolved r = resolve(path, true);
    if (r.result != CardOk) return create_failed(path, r.result, r.reason);
    // Must be read before the open below, which truncates the file to 0.
    const uint64_t old_size = r.exists ? path_size(r.host) : 0;
    // O_NOFOLLOW makes the open fail if a link has taken the name since resolve looked.
    const int fd = ::open(r.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return create_failed(path, IoError, std::string("create: ") + std::strerror(errno));
    // While the total is unknown there is nothing to adjust, as the first walk will find the file
    // already empty. The minimum stops the unsigned total from wrapping below zero.
    if (used_known_) used_ -= std::min(used_, old_size);
    ::close(fd);
    last_reason_.clear();
    return CardOk;
}

// Takes the lowest free slot. Opening one file twice gives two handles with separate positions.
int32_t Card::open(std::u16string_view path) {
    const Resolved r = resolve(path, false);
    if (r.result != CardOk) return fail(r.result, r.reason);
    int free_slot = -1;
    for (int i = 0; i < kHandles; ++i) {
        if (slots_[static_cast<size_t>(i)].fd < 0) {
            free_slot = i;
            break;
        }
    }
    // Tested before the host open, so no descriptor is left over when there is no slot to hold it.
    if (free_slot < 0) return fail(NoFreeHandle, "every handle is in use");
    // Opened for both directions whatever the caller plans, so a file the host will not let us
    // write cannot be opened for reading either.
    const int fd = ::open(r.host.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(IoError, std::string("open: ") + std::strerror(errno));
    slots_[static_cast<size_t>(free_slot)] = Slot{fd, 0};
    last_reason_.clear();
    return free_slot + 1;
}

int32_t Card::remove(std::u16string_view path) {
    const Resolved r = resolve(path, false);
    if (r.result != CardOk) return fail(r.result, r.reason);
    const uint64_t old_size = path_size(r.host);
    // Handles still open on the file keep working, because the host holds the data until the last
    // descriptor is closed.
    if (::unlink(r.host.c_str()) != 0) return fail(IoError, std::string("delete: ") + std::strerror(errno));
    if (used_known_) used_ -= std::min(used_, old_size);
    last_reason_.clear();
    return CardOk;
}

int32_t Card::close(int32_t handle) {
    // The slot is not released in this case, so the handle remains in use.
    if (removed_) return fail(NoCard, "the card is not in its slot");
    Slot *s = slot(handle);
    if (!s) return fail(BadHandle, "not an open handle");
    ::close(s->fd);
    *s = Slot{};
    return CardOk;
}

// Reads at the slot's own position, leaving the descriptor's offset unused. Reaching the end of
// the file is a success with moved short, or 0. On an error the position stays put even if moved
// is not 0, unlike in write().
int32_t Card::read(int32_t handle, std::span<uint8_t> out, uint32_t &moved) {
    moved = 0;
    if (removed_) return fail(NoCard, "the card is not in its slot");
    Slot *s = slot(handle);
    if (!s) return fail(BadHandle, "not an open handle");
    while (moved < out.size()) {
        const ssize_t n = ::pread(s->fd, out.data() + moved, out.size() - moved,
                                  static_cast<off_t>(s->position + moved));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(IoError, std::string("read: ") + std::strerror(errno));
        if (n == 0) break;  // end of file
        moved += static_cast<uint32_t>(n);
    }
    s->position += moved;
    return CardOk;
}

// Writes as much as the card has room for, then reports it full; moved tells how many bytes went
// in.
int32_t Card::write(int32_t handle, std::span<const uint8_t> data, uint32_t &moved) {
    moved = 0;
    if (removed_) return fail(NoCard, "the card is not in its slot");
    Slot *s = slot(handle);
    if (!s) return fail(BadHandle, "not an open handle");
    // Only growth of the file takes room on the card.
    const uint64_t size_before = file_size_of(s->fd);
    const uint64_t end = s->position + data.size();
    // Writing 30 bytes at position 90 of a 100-byte file ends at 120 and grows it by 20.
    const uint64_t growth = end > size_before ? end - size_before : 0;
    // Must run before the write: it makes used_ valid for the addition below, and a first walk
    // made afterwards would count the growth twice.
    const uint64_t used = used_bytes();
    const uint64_t room = capacity_ > used ? capacity_ - used : 0;
    bool full = false;
    if (growth > room) {
        full = true;
        const uint64_t fits_end = size_before + room;
        // With room for 5 in that example the end moves to 105, so 15 bytes are written: 10 over
        // old data and 5 new. A position already past that end leaves nothing to write.
        data = data.first(fits_end > s->position ? static_cast<size_t>(fits_end - s->position) : 0);
    }
    while (moved < data.size()) {
        const ssize_t n = ::pwrite(s->fd, data.data() + moved, data.size() - moved,
                                   static_cast<off_t>(s->position + moved));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes counts as a failure too, otherwise the loop might never end.
        if (n <= 0) {
            s->position += moved;
            return fail(IoError, std::string("write: ") + std::strerror(errno));
        }
        moved += static_cast<uint32_t>(n);
    }
    s->position += moved;
    const uint64_t size_after = file_size_of(s->fd);
    if (size_after > size_before) used_ += size_after - size_before;
    if (full) {
        ++full_refusals_;
        return fail(IoError, "card full");
    }
    return CardOk;
}

int32_t Card::seek(int32_t handle, int32_t position) {
    if (removed_) return fail(NoCard, "the card is not in its slot");
    Slot *s = slot(handle);
    if (!s) return fail(BadHandle, "not an open handle");
    if (position < 0) return fail(IoError, "negative position");
    // May lie past the end of the file. A later write there leaves a gap that reads as zeros, and
    // write() counts that gap as growth.
    s->position = static_cast<uint64_t>(position);
    return CardOk;
}

// Only checks the handle: write() passes its data to the host at once, so nothing is buffered
// here.
int32_t Card::flush(int32_t handle) {
    if (removed_) return fail(NoCard, "the card is not in its slot");
    if (!slot(handle)) return fail(BadHandle, "not an open handle");
    return CardOk;
}

// Being const, it returns its error codes without storing a reason, and it answers even while the
// card is out. Sizes above 2,147,483,647 are reported as that value.
int32_t Card::size(int32_t handle) const {
    const Slot *s = slot(handle);
    if (!s) return BadHandle;
    struct stat st {};
    if (::fstat(s->fd, &st) != 0) return IoError;
    return st.st_size > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(st.st_size);
}

int Card::open_handles() const {
    int n = 0;
    for (const Slot &s : slots_) n += s.fd >= 0;
    return n;
}

// Closes descriptors even when the card is out, which close() refuses to do, so the destructor
// leaks none.
void Card::close_all() {
    for (Slot &s : slots_) {
        if (s.fd >= 0) ::close(s.fd);
        s = Slot{};
    }
}

}  // namespace steerwell::sim
