// reset_audio_state against the sound state this test binary started with: every piece of it,
// spoiled as a test that played and recorded leaves it, must come back byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_state.h"

namespace {

struct Piece {
    const char *name;
    void *at;
    size_t size;
};

// Every piece of the runtime's sound state (and the log handle a recording uses).
const std::vector<Piece> &pieces() {
    static const std::vector<Piece> all = {
        {"pfnSeek", &pfnSeek, sizeof pfnSeek},
        {"pfnRead", &pfnRead, sizeof pfnRead},
        {"pfnWrite", &pfnWrite, sizeof pfnWrite},
        {"pfnClose", &pfnClose, sizeof pfnClose},
        {"pAudio", &pAudio, sizeof pAudio},
        {"Wave", &Wave, sizeof Wave},
        {"Wave_Buffer", Wave_Buffer, sizeof Wave_Buffer},
        {"Audio_Buffer", Audio_Buffer, sizeof Audio_Buffer},
        {"WaveHeadBuffer", WaveHeadBuffer, sizeof WaveHeadBuffer},
        {"Apu", &Apu, sizeof Apu},
        {"FillBuffer", &FillBuffer, sizeof FillBuffer},
        {"Apufg", const_cast<unsigned char *>(&Apufg), sizeof Apufg},
        {"ApuStopIndex", const_cast<unsigned char *>(&ApuStopIndex), sizeof ApuStopIndex},
        {"uiStartAddress", const_cast<uint32 *>(&uiStartAddress), sizeof uiStartAddress},
        {"Log_Handle", &Log_Handle, sizeof Log_Handle},
    };
    return all;
}

std::vector<std::vector<uint8_t>> snapshot() {
    std::vector<std::vector<uint8_t>> out;
    for (const Piece &p : pieces()) {
        const auto *b = static_cast<const uint8_t *>(p.at);
        out.emplace_back(b, b + p.size);
    }
    return out;
}

// Taken before any test runs: the state of a freshly started image (the runtime's sound state is
// all constant-initialised, so it is in place before this runs).
const std::vector<std::vector<uint8_t>> kFresh = snapshot();

}  // namespace

TEST(AudioState, ResetBringsBackEveryPieceAsAFreshImageHoldsIt) {
    for (const Piece &p : pieces()) std::memset(p.at, 0xA5, p.size);
    reset_audio_state();
    const auto now = snapshot();
    for (size_t i = 0; i < pieces().size(); ++i) EXPECT_EQ(now[i], kFresh[i]) << pieces()[i].name;
}
