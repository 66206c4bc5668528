// The WAV container: which headers are accepted through each backend, what the reader leaves in the
// handle, and the exact bytes of a recording's reserved and final headers.
#include <gtest/gtest.h>

#include "test_audio_support.h"

using namespace audio_test;

namespace {

// Runs the header reader and writers against a RAM buffer and a fake card, through the pfnSeek,
// pfnRead, pfnWrite and pfnClose table that a playback or recording would fill. A test first sets
// up the handle, the data and the table, since the functions under test reach the stream through
// them. Reading walks the chunk heads, stores format and lengths in the handle and leaves the
// stream at the first sample. Writing first reserves 44 bytes, and finishing later overwrites them
// with the real lengths. The two card backends differ in whether the handle also has a RAM buffer.
enum class Backend { Ram, CardNoRam, CardWithRam };

// The result becomes part of a test name, so it may hold only letters, digits and underscores.
const char *backend_name(Backend b) {
    switch (b) {
    case Backend::Ram: return "Ram";
    case Backend::CardNoRam: return "CardNoRam";
    default: return "CardWithRam";
    }
}

// The fake card's file map is keyed by this text, so it must be the same path that is opened.
constexpr const char *kPath = "A:\\t.wav";

// Puts file on the given backend and fills the table as a playback would.
class HeaderFixture : public AudioTest {
protected:
    // The table and the handle must belong together: the Buffer functions work on pRamBuffer, the
    // WAV functions on FileHandle. RamMax stays 4096 even when the buffer pointer is then set to
    // null.
    void use(Backend b, const Bytes &file) {
        h.pRamBuffer = ram.data();
        h.RamMax = uint32_t(ram.size());
        if (b == Backend::Ram) {
            // An empty vector may have a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (!file.empty()) std::memcpy(ram.data(), file.data(), std::min(file.size(), ram.size()));
            h.BufferCount = h.BufferFilled = uint32_t(std::min(file.size(), ram.size()));
            pfnSeek = Buffer_Seek;
            pfnRead = Buffer_Read;
            pfnClose = Buffer_Close;
            return;
        }
        if (b == Backend::CardNoRam) h.pRamBuffer = nullptr;
        card.files[kPath] = file;
        h.FileHandle = int32_t(OSAPI_FS_FileOpen(PXR_Char_To_WChar(kPath)));
        pfnSeek = WAV_Seek;
        pfnRead = WAV_Read;
        pfnClose = WAV_Close;
    }

    Bytes ram = Bytes(4096);
    TAG_HANDLE h{};
};

// For a refused file the two lengths are placeholders: the test returns before it compares them.
struct HeaderCase {
    const char *name;
    Bytes file;
    bool accepted;
    uint32_t header_len;
    uint32_t data_len;
};

// GoogleTest finds these printers by argument type, so they stand in the namespace of the types. A
// failure then shows the case name instead of the raw bytes.
void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(Backend b, std::ostream *os) { *os << backend_name(b); }

Bytes cut(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<HeaderCase> header_cases() {
    const Bytes s = pattern(100);
    WavSpec other_id;
    other_id.wave_id = "AVI ";
    WavSpec fmt18;
    fmt18.fmt_size = 18;
    WavSpec fmt40;
    fmt40.fmt_size = 40;
    WavSpec is_float;
    is_float.format = 3;
    is_float.bits = 32;
    WavSpec list;
    list.list_chunk = true;
    WavSpec fact;
    fact.fact = true;
    WavSpec fact_odd;
    fact_odd.fact = true;
    fact_odd.fact_size = 8;
    WavSpec promises_more;
    promises_more.data_size = 5000;
    WavSpec stereo8;
    stereo8.channels = 2;
    stereo8.bits = 8;
    stereo8.rate = 22050;
    Bytes not_riff = make_wav(s);
    // Changing one letter, here the last of the RIFF id and below the first of the data id, shows
    // that the whole id is compared and that case matters.
    not_riff[3] = 'X';
    Bytes data_id_wrong = make_wav(s);
    data_id_wrong[36] = 'D';
    // A plain header is 12 bytes of RIFF head, 24 of fmt and 8 of data head, 44 in all; a fact
    // block adds 12 and gives 56. The fact block is stepped over by that fixed length even when
    // its size field says 8. The data length is taken as stated, so 5000 is reported with 100
    // bytes present. Each cut ends one byte short of a block: 11 of 12, 35 of 36, 43 of 44 and 55
    // of 56.
    return {
        {"Plain", make_wav(s), true, 44, 100},
        {"OtherThanWaveAtOffset8", make_wav(s, other_id), true, 44, 100},
        {"Stereo8Bit", make_wav(s, stereo8), true, 44, 100},
        {"FactBlock", make_wav(s, fact), true, 56, 100},
        {"FactBlockWhateverItsSize", make_wav(s, fact_odd), true, 56, 100},
        {"DataSizePromisingMore", make_wav(s, promises_more), true, 44, 5000},
        {"HeaderOnly", make_wav({}), true, 44, 0},
        {"HeaderOnlyWithFact", make_wav({}, fact), true, 56, 0},
        {"OneSampleByte", make_wav(pattern(1)), true, 44, 1},
        {"NotRiff", not_riff, false, 0, 0},
        {"Fmt18", make_wav(s, fmt18), false, 0, 0},
        {"Fmt40", make_wav(s, fmt40), false, 0, 0},
        {"FloatFormat", make_wav(s, is_float), false, 0, 0},
        {"ListBeforeData", make_wav(s, list), false, 0, 0},
        {"NoDataChunk", data_id_wrong, false, 0, 0},
        {"Empty", {}, false, 0, 0},
        {"CutInRiff", cut(make_wav(s), 11), false, 0, 0},
        {"CutInFmt", cut(make_wav(s), 35), false, 0, 0},
        {"CutInDataHead", cut(make_wav(s), 43), false, 0, 0},
        {"CutInFactTail", cut(make_wav(s, fact), 55), false, 0, 0},
    };
}

// Pairs each of the 20 files with each of the 3 backends, giving 60 tests.
class HeaderAcceptance : public HeaderFixture,
                         public ::testing::WithParamInterface<std::tuple<HeaderCase, Backend>> {};

// The same verdict through every backend: only chunk heads are read, never a sample byte, and a
// card read reports only what the card delivered.
TEST_P(HeaderAcceptance, SameVerdictThroughEveryBackend) {
    const auto &[c, backend] = GetParam();
    use(backend, c.file);
    ASSERT_EQ(Wav_Read_Header(&h), c.accepted);
    if (!c.accepted) return;
    EXPECT_EQ(h.FileHeaderLen, c.header_len);
    EXPECT_EQ(h.FilePos, c.header_len);
    EXPECT_EQ(h.DataLen, c.data_len);
    EXPECT_EQ(h.DataPos, 0u);
    // The stream stands at the first sample byte.
    uint8_t first = 0;
    uint32_t n = 0;
    pfnRead(&h, &first, 1, &n);
    // A file that ends with its header has no sample to deliver, so the read must report 0 bytes.
    if (c.file.size() > c.header_len) {
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(first, c.file[c.header_len]);
    } else {
        EXPECT_EQ(n, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Wav, HeaderAcceptance,
                         ::testing::Combine(::testing::ValuesIn(header_cases()),
                                            ::testing::Values(Backend::Ram, Backend::CardNoRam,
                                                              Backend::CardWithRam)),
                         [](const auto &info) {
                             // Gives names such as Plain_Ram. They must be unique within the
                             // suite, so two cases may not share a name.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    backend_name(std::get<1>(info.param));
                         });

using WavHeader = HeaderFixture;

TEST_F(WavHeader, LeavesTheFormatAndSizesInTheHandle) {
    WavSpec s;
    s.rate = 22050;
    s.channels = 2;
    s.bits = 8;
    Bytes file = make_wav(pattern(300), s);
    use(Backend::CardNoRam, file);
    ASSERT_TRUE(Wav_Read_Header(&h));
    // The RIFF size field leaves out its own first 8 bytes: this file has 44 + 300 = 344 bytes and
    // states 336.
    EXPECT_EQ(h.FileLen, file.size() - 8);
    EXPECT_EQ(h.FileSize, file.size());
    EXPECT_EQ(h.sFmt.wFormatTag, 1u);
    EXPECT_EQ(h.sFmt.wChannels, 2u);
    EXPECT_EQ(h.sFmt.dwSamplesPerSec, 22050u);
    // 22050 samples of 2 channels at 1 byte each make 44100 bytes a second, in blocks of 2.
    EXPECT_EQ(h.sFmt.dwAvgBytesPerSec, 44100u);
    EXPECT_EQ(h.sFmt.wBlockAlign, 2u);
    EXPECT_EQ(h.sFmt.wBitsPerSample, 8u);
}

// BufferCount is the stated length, but never past RamMax, and a size near 4 GB does not wrap
// into a small count.
TEST_F(WavHeader, ValidLengthIsCappedAtTheRamBufferNeverWrapped) {
    // 100 gives a count of 108, 4088 fills the buffer exactly, and 4089 is the first to be capped.
    // The last two exceed 32 bits once 8 is added: FileSize becomes 0 and 7, but the count must
    // still be 4096.
    for (uint32_t riff : {100u, 4088u, 4089u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        WavSpec s;
        s.riff_size = riff;
        use(Backend::CardWithRam, make_wav(pattern(10), s));
        ASSERT_TRUE(Wav_Read_Header(&h)) << riff;
        EXPECT_EQ(h.FileLen, riff);
        EXPECT_EQ(h.FileSize, riff + 8u);
        EXPECT_EQ(h.BufferCount, std::min<uint64_t>(uint64_t(riff) + 8, 4096)) << riff;
    }
}

// A refused header keeps what the earlier steps stored, and closes nothing.
TEST_F(WavHeader, RefusalIsSilentAndClosesNothing) {
    WavSpec s;
    // The format tag sits in the fmt block, so the refusal comes after the RIFF size has been
    // stored.
    s.format = 3;
    Bytes file = make_wav(pattern(10), s);
    use(Backend::CardNoRam, file);
    Log_Handle = 99;  // any log line would show as a write on handle 99
    gate.clear();
    EXPECT_FALSE(Wav_Read_Header(&h));
    EXPECT_EQ(h.FileLen, file.size() - 8);
    // Closing the file after a refusal is left to the caller.
    EXPECT_EQ(card.closes, 0);
    for (auto &c : gate.calls()) EXPECT_NE(c.args[0], 99u) << "no log line";
}

// Reads stop at the first short one: nothing past the block that failed is requested.
TEST_F(WavHeader, ReadsOnlyTheChunkHeads) {
    use(Backend::CardNoRam, make_wav(pattern(10)));
    gate.clear();
    ASSERT_TRUE(Wav_Read_Header(&h));
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // (position, length)
    // The position is rebuilt from the record: a seek sets it and a read moves it on by the
    // requested length, so reads without a seek between them are placed correctly too.
    uint32_t pos = 0;
    for (auto &c : gate.calls()) {
        if (c.is(F0, OSAPI_FS_FILESEEK)) pos = uint32_t(c.args[1]);
        if (c.is(F0, OSAPI_FS_FILEREAD)) {
            reads.emplace_back(pos, uint32_t(c.args[2]));
            pos += uint32_t(c.args[2]);
        }
    }
    // The fmt read takes its 8-byte head and 16-byte body together, which makes 24.
    EXPECT_EQ(reads, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 12}, {12, 24}, {36, 8}}));
    // The closing seek puts the stream at the first sample, whatever was read before.
    EXPECT_TRUE(gate.calls().back().is(F0, OSAPI_FS_FILESEEK));
    EXPECT_EQ(gate.calls().back().args[1], 44u);
}

// ---- Reservation and the final header ---------------------------------------------------------

Bytes expected_header(uint32_t n) {
    // The header is spelled out field by field, independent of the code under test. The RIFF size
    // is n plus the 36 header bytes after that field, so 1024 sample bytes give 1060.
    Bytes b;
    put_id(b, "RIFF");
    put32(b, n + 36);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, 8000);
    put32(b, 16000);
    put16(b, 2);
    put16(b, 16);
    put_id(b, "data");
    put32(b, n);
    return b;
}

// These values must agree with the fmt fields in expected_header: 8000 samples of 1 channel at 2
// bytes make 16000 bytes a second.
void recording_format(TAG_HANDLE &h) {
    h.sFmt = sWAVE_FORMAT{1, 1, 8000, 16000, 2, 16};
}

TEST_F(WavHeader, ReservationWritesTheHeaderOfAnEmptyRecording) {
    RamHandle r(1000);
    recording_format(r.h);
    pfnSeek = Buffer_Seek;
    pfnWrite = Buffer_Write;
    pfnClose = Buffer_Close;
    // A stale length is planted so that the zero below proves the reservation clears it.
    r.h.DataLen = 77;
    Wav_Write_Reserve(&r.h);
    EXPECT_EQ(r.h.FilePos, 44u);
    EXPECT_EQ(r.h.FileHeaderLen, 44u);
    EXPECT_EQ(r.h.DataLen, 0u);
    EXPECT_EQ(r.h.DataPos, 0u);
    EXPECT_EQ(Bytes(r.ram.begin(), r.ram.begin() + 44), expected_header(0));
}

// The reported counts move the position on; a short reservation leaves FilePos where it got.
TEST_F(WavHeader, ReservationAdvancesByTheReportedCounts) {
    RamHandle r(30);
    recording_format(r.h);
    pfnSeek = Buffer_Seek;
    pfnWrite = Buffer_Write;
    Wav_Write_Reserve(&r.h);
    // The RIFF head takes 12 bytes, the fmt block 18 of its 24 and the data head none, so the
    // position stops at 30. FileHeaderLen still gives the full 44.
    EXPECT_EQ(r.h.FilePos, 30u);
    EXPECT_EQ(r.h.FileHeaderLen, 44u);
}

TEST_F(WavHeader, FinishWritesTheExactHeaderOnTheCardAndClosesIt) {
    for (uint32_t n : {0u, 1024u, 5000u}) {
        // The filler makes any header byte that was not written visible in the comparison.
        card.files[kPath] = Bytes(44 + n, 0xEE);
        TAG_HANDLE h{};
        recording_format(h);
        h.FileHandle = int32_t(OSAPI_FS_FileOpen(PXR_Char_To_WChar(kPath)));
        h.FileHeaderLen = 44;
        h.DataLen = n;
        pfnSeek = WAV_Seek;
        pfnWrite = WAV_Write;
        pfnClose = WAV_Close;
        // The fake card counts closes across the whole loop, so each round compares with the count
        // before it.
        int closes = card.closes;
        EXPECT_TRUE(Wav_Write_Finish(&h));
        const Bytes &f = card.files[kPath];
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 44), expected_header(n)) << n;
        // An unchanged size shows that the header overwrites the reserved bytes and does not push
        // the samples along.
        EXPECT_EQ(f.size(), 44u + n);
        EXPECT_EQ(card.closes, closes + 1);
        // The handle is marked closed, so it no longer refers to the card's file.
        EXPECT_EQ(h.FileHandle, -1);
    }
}

TEST_F(WavHeader, FinishSetsTheRamCopyToTheFinishedLength) {
    RamHandle r(4096);
    recording_format(r.h);
    r.h.FileHeaderLen = 44;
    r.h.DataLen = 2048;
    r.h.BufferCount = 4000;
    pfnSeek = Buffer_Seek;
    pfnWrite = Buffer_Write;
    pfnClose = Buffer_Close;
    EXPECT_TRUE(Wav_Write_Finish(&r.h));
    // The count is worked out anew as 44 + 2048 = 2092, so the larger old value of 4000 does not
    // survive.
    EXPECT_EQ(r.h.BufferCount, 2092u);
    EXPECT_EQ(Bytes(r.ram.begin(), r.ram.begin() + 44), expected_header(2048));
}

// A short header write ends the finish at once: later blocks unwritten, the stream closed anyway.
TEST_F(WavHeader, ShortHeaderWriteClosesAndReportsFalse) {
    card.files[kPath] = Bytes(100, 0xEE);
    // With both a card file and a RAM buffer in the handle, the count reported by RAM decides: the
    // finish fails although the card file has room for the whole header.
    Bytes ram(30, 0xAA);
    TAG_HANDLE h{};
    recording_format(h);
    h.pRamBuffer = ram.data();
    h.RamMax = 30;  // the fmt block no longer fits: RAM reports 18 of 24
    h.FileHandle = int32_t(OSAPI_FS_FileOpen(PXR_Char_To_WChar(kPath)));
    h.FileHeaderLen = 44;
    h.DataLen = 56;
    pfnSeek = WAV_Seek;
    pfnWrite = WAV_Write;
    pfnClose = WAV_Close;
    EXPECT_FALSE(Wav_Write_Finish(&h));
    EXPECT_EQ(card.closes, 1);
    const Bytes &f = card.files[kPath];
    // The RIFF head fits in RAM and is written before the failure, so the card already holds the
    // new size of 92.
    EXPECT_EQ(get32(f, 4), 56u + 36u);
    EXPECT_EQ(f[36], 0xEE) << "the data chunk head was not written";
}

}  // namespace
