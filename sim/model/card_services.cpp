// The card's file system as services: paths and handles in, results (and "card" events) out. The
// card itself is card.cpp; file data moves in pieces of kChunk, never all at once.
#include <algorithm>

#include "OSAPI.h"
#include "robot_model.h"

namespace steerwell::sim {
namespace {

// Bounds the host memory one request can take, since the guest picks the length: a request for
// 150,000 bytes moves as 65,536, 65,536 and 18,928.
constexpr uint32_t kChunk = 64 * 1024;

// Signed, so a failed open's result passed back as a handle (0xFFFFFFFF) arrives as -1, outside
// the valid 1..kHandles.
int32_t handle_arg(const ServiceContext &ctx) { return static_cast<int32_t>(ctx.arg(0)); }

}  // namespace

// The card operation has already run when this is entered, so tracing cannot affect it. The result
// goes back as the same 32 bits: NotFound (-1) reaches the guest as 0xFFFFFFFF.
uint32_t RobotModel::card_call(ServiceContext &ctx, const char *op, int32_t result, const std::u16string *path) {
    if (!trace_) return static_cast<uint32_t>(result);
    TraceEvent ev = event("card");
    ev.add("op", std::string(op));
    if (path) ev.add("path", card_path_text(*path));
    if (!path) ev.add("handle", int64_t{handle_arg(ctx)});
    ev.add("result", int64_t{result});
    if (result < 0) ev.add("reason", card_.last_reason());
    emit(std::move(ev));
    return static_cast<uint32_t>(result);
}

// Read: argument 2 the buffer, 3 the count wanted, 4 where the count moved goes.
uint32_t RobotModel::card_read(ServiceContext &ctx) {
    const int32_t handle = handle_arg(ctx);
    const uint32_t buffer = ctx.arg(1), wanted = ctx.arg(2);
    uint32_t total = 0;
    int32_t status = CardOk;
    std::vector<uint8_t> chunk;
    while (total < wanted) {
        chunk.resize(std::min(kChunk, wanted - total));
        uint32_t moved = 0;
        status = card_.read(handle, chunk, moved);
        // Pieces already copied stay in the guest's buffer and in total; nothing from the failing
        // piece is copied or counted.
        if (status != CardOk) break;
        ctx.write_bytes(buffer + total, std::span(chunk.data(), moved), "read buffer");
        total += moved;
        // The status stays CardOk here, so the guest learns of the end only from a count below
        // what it asked for.
        if (moved < chunk.size()) break;  // end of file
    }
    // Stored on failure too, so the guest can tell how far the read got.
    ctx.write_u32(ctx.arg(3), total, "read count");
    return static_cast<uint32_t>(status);
}

// Write: the same arguments as read.
uint32_t RobotModel::card_write(ServiceContext &ctx) {
    const int32_t handle = handle_arg(ctx);
    const uint32_t buffer = ctx.arg(1), length = ctx.arg(2);
    uint32_t total = 0;
    int32_t status = CardOk;
    while (total < length) {
        const auto chunk = ctx.read_bytes(buffer + total, std::min(kChunk, length - total), "write buffer");
        uint32_t moved = 0;
        status = card_.write(handle, chunk, moved);
        // Counted before the status is checked, because a failing write may have moved part of its
        // piece. With room for 70,000 bytes and a length of 100,000, the second piece moves 4,464
        // and fails, and the count stored is 70,000.
        total += moved;
        if (status != CardOk) break;
    }
    ctx.write_u32(ctx.arg(3), total, "write count");
    return static_cast<uint32_t>(status);
}

void RobotModel::install_card_services() {
    serve(OSAPI_FS_OPEN, [this](ServiceContext &ctx) {
        fs_open_ = true;
        return card_call(ctx, "fs_open", card_.present() ? CardOk : NoCard, nullptr);
    });
    serve_switch(OSAPI_FS_CLOSE, fs_open_, false);
    // Builds the handler for the services that take a path. The handler outlives this function, so
    // it holds its own copies of op, path_arg and fn.
    auto path_call = [this](const char *op, int path_arg, int32_t (Card::*fn)(std::u16string_view)) {
        return [this, op, path_arg, fn](ServiceContext &ctx) {
            const ServiceContext::Path path = ctx.read_path(ctx.arg(path_arg));
            // The card is not called for such a path and records no reason, so the event carries
            // its own text.
            if (!path.ok) {
                emit(event("card").add("op", std::string(op)).add("result", int64_t{PathRefused})
                         .add("reason", std::string("path longer than 511 characters")));
                return static_cast<uint32_t>(PathRefused);
            }
            return card_call(ctx, op, (card_.*fn)(path.units), &path.units);
        };
    };
    serve(OSAPI_FS_FILEOPEN, path_call("open", 0, &Card::open));
    // Create takes its path from argument 1, where open and delete use argument 0.
    serve(OSAPI_FS_FILECREATE, path_call("create", 1, &Card::create));
    serve(OSAPI_FS_FILEDELETE, path_call("delete", 0, &Card::remove));
    serve(OSAPI_FS_FILECLOSE, [this](ServiceContext &ctx) {
        return card_call(ctx, "close", card_.close(handle_arg(ctx)), nullptr);
    });
    serve(OSAPI_FS_FILEFLUSH, [this](ServiceContext &ctx) {
        // Flush, read, write and size bypass card_call, so they add no "card" event to the trace.
        return static_cast<uint32_t>(card_.flush(handle_arg(ctx)));
    });
    serve(OSAPI_FS_FILESEEK, [this](ServiceContext &ctx) {
        // The cast keeps a negative position negative, which lets the card refuse it.
        return card_call(ctx, "seek", card_.seek(handle_arg(ctx), static_cast<int32_t>(ctx.arg(1))), nullptr);
    });
    serve(OSAPI_FS_FILEREAD, [this](ServiceContext &ctx) { return card_read(ctx); });
    serve(OSAPI_FS_FILEWRITE, [this](ServiceContext &ctx) { return card_write(ctx); });
    serve(OSAPI_FS_GETFILESIZE, [this](ServiceContext &ctx) {
        return static_cast<uint32_t>(card_.size(handle_arg(ctx)));
    });
}

}  // namespace steerwell::sim
