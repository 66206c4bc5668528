// Images for the remote control: the registry, the pack it transfers with its retries, and the
// App API's images with the four built-in ones.
#include <gtest/gtest.h>

#include <cstring>

#include "osd_test_support.h"
#include "pxr.h"
#include "rosd_test_support.h"

namespace {

// Reads a little-endian word byte by byte, so p needs no alignment. The top byte is widened to
// unsigned before the shift, because shifting 0x80 or more by 24 would not fit a signed int.
uint32_t word_at(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Records the bytes of every pack handed to OSAPI_TransFile, answering from a script.
class Transfers {
public:
    explicit Transfers(FakeGate &gate) {
        gate.on(F0, OSAPI_TRANSFILE, [this](const GateCall &c) {
            const auto *p = reinterpret_cast<const uint8_t *>(c.args[0]);
            // The first argument is the pack's address and the second its length. The bytes are
            // copied at once because each send builds its pack in the same buffer.
            packs.emplace_back(p, p + static_cast<uint32_t>(c.args[1]));
            // An exhausted script means success, so a test lists only the failures it wants: {0,
            // 0, 0} fails three times and delivers on the fourth try.
            if (answers.empty()) return 1u;
            const uint32_t a = answers.front();
            answers.erase(answers.begin());
            return a;
        });
    }
    std::vector<OsdBytes> packs;
    std::vector<uint32_t> answers; // then 1 (delivered)
};

class RemoteImages : public ::testing::Test {
protected:
    void SetUp() override {
        reset_remote_display_state();
        PXR_ROsd_Pack_Bmps_Open();
        // With -1 as the starting value a test can tell whether RegisterDefaultImages has assigned
        // the indices, and DrawImage can be tried with an index not yet registered.
        Image0 = Image1 = Image2 = Image3 = -1;
    }
    FakeGate gate;
    // Declared after gate because its constructor installs the transfer handler there.
    Transfers transfers{gate};
};

TEST_F(RemoteImages, RegistrationReturnsTheIndexAndRefusesThe257thImage) {
    static const char image[1] = {0};
    // The result is the index, counted from 0, where the overlay's own registration returns the
    // count, from 1. The same pointer may be registered again and takes a new entry each time.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(PXR_ROsd_Pack_Bmps(image, 1), i);
    // This is PXR_PACK_FULL written out as a signed number, 0x80000003. RegisterImage passes the
    // same value on.
    EXPECT_EQ(PXR_ROsd_Pack_Bmps(image, 1), -2147483645);
    EXPECT_EQ(ROsd_Count, 256u);
    EXPECT_EQ(RegisterImage(const_cast<char *>(image), 1), PXR_PACK_FULL);
}

TEST_F(RemoteImages, NothingRegisteredSendsNothing) {
    EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), PXR_PACK_EMPTY);
    EXPECT_TRUE(gate.calls().empty());
}

TEST_F(RemoteImages, OneImageOf132BytesIsA152BytePack) {
    OsdBytes image(132);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(7 * i);
    EXPECT_EQ(PXR_ROsd_Pack_Bmps(as_chars(image), 132), 0);
    EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), PXR_PACK_DONE);
    ASSERT_EQ(gate.calls().size(), 1u);
    EXPECT_EQ(gate.calls()[0].args[0], reinterpret_cast<uintptr_t>(ROsd_Bmp_Buffer));
    ASSERT_EQ(transfers.packs.size(), 1u);
    const OsdBytes &p = transfers.packs[0];
    // The tag and the count take 8 bytes and the two offsets 8 more, one for the image and one for
    // the end of the data. So the image starts at 16, ends at 148, and the trailer brings the
    // total to 152.
    ASSERT_EQ(p.size(), 152u);
    EXPECT_EQ(0, std::memcmp(p.data(), "BMPS", 4));
    EXPECT_EQ(word_at(&p[4]), 1u);
    EXPECT_EQ(word_at(&p[8]), 16u);
    EXPECT_EQ(word_at(&p[12]), 148u);
    EXPECT_EQ(0, std::memcmp(&p[16], image.data(), 132));
    EXPECT_EQ(0, std::memcmp(&p[148], "ENDS", 4));
    EXPECT_EQ(ROsd_Count, 1u) << "sending leaves the registry as it is";
}

TEST_F(RemoteImages, TheTransferIsTriedUpToFourTimesBackToBack) {
    static const char image[8] = {};
    const struct {
        std::vector<uint32_t> answers;
        int result;
        size_t tries;
    } cases[] = {
        {{}, PXR_PACK_DONE, 1},
        {{0, 0, 0}, PXR_PACK_DONE, 4},
        {{0, 7}, PXR_PACK_DONE, 2},             // any non-zero result is a delivery
        {{0, 0, 0, 0}, PXR_PACK_SEND_FAILED, 4},
        {{0, 0, 0, 0, 0}, PXR_PACK_SEND_FAILED, 4},
    };
    // One registration serves all cases, since a send, whether it fails or not, leaves the
    // registry filled.
    PXR_ROsd_Pack_Bmps(image, sizeof image);
    for (const auto &c : cases) {
        gate.clear();
        transfers.packs.clear();
        // Assigning replaces the script, which matters after the last case: four tries use four of
        // its five zeros and one is left over.
        transfers.answers = c.answers;
        EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), c.result) << c.answers.size();
        EXPECT_EQ(gate.calls().size(), c.tries) << "no other service, no pause between tries";
        EXPECT_EQ(transfers.packs.size(), c.tries);
    }
}

TEST_F(RemoteImages, APackThatDoesNotFitIsNeverTransferred) {
    static uint8_t big[OSD_PACK_SIZE];
    PXR_ROsd_Pack_Bmps(reinterpret_cast<const char *>(big), OSD_PACK_SIZE - 16); // data ends at 49152
    EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), PXR_PACK_FULL);
    PXR_ROsd_Pack_Bmps_Open();
    // As an unsigned size this is 4294967280. Added to the data offset of 16 it wraps to 0 in 32
    // bits, so a check on the plain sum would accept it.
    PXR_ROsd_Pack_Bmps(reinterpret_cast<const char *>(big), uint32_t(-16));
    EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), PXR_PACK_FULL);
    EXPECT_TRUE(gate.calls().empty());
    // The registry has to be emptied first, or the oversized entry would still be there and make
    // this send fail too.
    PXR_ROsd_Pack_Bmps_Open();
    // 16 bytes of header, 49132 of data and 4 of trailer come to exactly 49152, the largest pack
    // that goes out.
    PXR_ROsd_Pack_Bmps(reinterpret_cast<const char *>(big), OSD_PACK_SIZE - 16 - 4);
    EXPECT_EQ(PXR_ROsd_Pack_Bmps_Send(), PXR_PACK_DONE);
    ASSERT_EQ(transfers.packs.size(), 1u);
    EXPECT_EQ(transfers.packs[0].size(), size_t(OSD_PACK_SIZE));
}

TEST_F(RemoteImages, SendingTwiceTransfersTheSamePackTwice) {
    static const char image[20] = {1, 2, 3};
    PXR_ROsd_Pack_Bmps(image, sizeof image);
    PXR_ROsd_Pack_Bmps_Send();
    PXR_ROsd_Pack_Bmps_Send();
    ASSERT_EQ(transfers.packs.size(), 2u);
    EXPECT_EQ(transfers.packs[0], transfers.packs[1]);
}

// The pack of the built-in images, checked against their description: four 132-byte 1-bit BMP
// files of a black 13 x 13 square on white, with a white border of two pixels.
TEST_F(RemoteImages, TheDefaultImagesGoOutAsOne560BytePack) {
    FakeCard card(gate);
    // The second round shows that the registry is opened afresh each time: the indices start at 0
    // again and the pack does not grow.
    for (int round = 0; round < 2; ++round) {
        transfers.packs.clear();
        RegisterDefaultImages();
        EXPECT_EQ((std::vector<int>{Image0, Image1, Image2, Image3}), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(ROsd_Count, 0u) << "closed after the send";
        ASSERT_EQ(transfers.packs.size(), 1u);
        const OsdBytes &p = transfers.packs[0];
        // Four images need five offsets, so the data starts at 8 + 20 = 28. Four times 132 bytes
        // end at 556, and the trailer makes 560.
        ASSERT_EQ(p.size(), 560u);
        EXPECT_EQ(word_at(&p[4]), 4u);
        const uint32_t offsets[] = {28, 160, 292, 424, 556};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(word_at(&p[8 + 4 * k]), offsets[k]);
        EXPECT_EQ(0, std::memcmp(&p[556], "ENDS", 4));
        for (int k = 1; k < 4; ++k) EXPECT_EQ(0, std::memcmp(&p[28], &p[offsets[k]], 132)) << "the four are the same";
    }
    EXPECT_EQ(card.log_lines(), (std::vector<std::string>{"RDI: s-e 132 size 132", "RDI: s-e 132 size 132"}));

    const OsdBytes image(transfers.packs[0].begin() + 28, transfers.packs[0].begin() + 160);
    // 14 bytes of file header, 40 of info header and two palette entries, white for bit 0 and
    // black for bit 1, put the pixels at byte 62.
    const uint8_t header[62] = {'B', 'M', 132, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0, 17, 0, 0, 0, 17, 0,
                                0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 70, 0, 0, 0, 0x12, 0x0B, 0, 0, 0x12, 0x0B, 0, 0,
                                0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(image.data(), header, sizeof header));
    // A row of 17 one-bit pixels is padded to 4 bytes, so 17 rows take 68 and end at byte 130.
    // These last two bytes are padding, counted in the header's image size of 70.
    EXPECT_EQ(image[130], 0);
    EXPECT_EQ(image[131], 0);
    reset_overlay_state(0x1234);
    const TAG_COLOR none = {1, 2, 3, 0};
    EXPECT_EQ(PXR_Osd_Draw_Bitmap_To_Buffer(as_chars(image), 0, 0, &none), 17);
    EXPECT_TRUE(draw_page_is([](int x, int y) {
        if (x > 16 || y > 16) return uint16_t(0x1234);
        // Columns and rows 2 to 14 make the 13-pixel square, which leaves 0 to 1 and 15 to 16 as
        // the border.
        return x >= 2 && x <= 14 && y >= 2 && y <= 14 ? uint16_t(0x0000) : uint16_t(0x7FFF);
    }));
}

TEST_F(RemoteImages, CloseImageRegisterSendsThenEmptiesTheRegistry) {
    static const char image[10] = {};
    OpenImageRegister();
    EXPECT_EQ(RegisterImage(const_cast<char *>(image), 10), 0);
    EXPECT_EQ(RegisterImage(const_cast<char *>(image), 10), 1);
    // Four zeros use up every try, so this send fails for good, and the registry must still be
    // emptied afterwards.
    transfers.answers = {0, 0, 0, 0};
    CloseImageRegister(); // the failure is not passed on
    EXPECT_EQ(transfers.packs.size(), 4u);
    EXPECT_EQ(ROsd_Count, 0u);
    OpenImageRegister();
    EXPECT_EQ(RegisterImage(const_cast<char *>(image), 10), 0);
}

TEST_F(RemoteImages, DrawImageSendsTheLowByteOfTheIndex) {
    PXR_ROsd_Open();
    const Color see_through = {9, 8, 7, 1};
    DrawImage(Image0, 5, -1, see_through); // before RegisterDefaultImages: -1
    DrawImage(300, 0x10005, 2, see_through);
    const Bytes bytes = written_bytes();
    // The first 11 bytes were written by the open. Each image then takes 10: the code 8, x and y
    // as 16-bit little-endian values, the four colour bytes and the index.
    ASSERT_EQ(bytes.size(), 11u + 20u);
    // y = -1 goes out as FF FF and the index -1 as 255. In the next record x = 0x10005 is cut to 5
    // and the index 300 to 300 - 256 = 44.
    EXPECT_EQ(Bytes(bytes.begin() + 11, bytes.begin() + 21), (Bytes{8, 5, 0, 0xFF, 0xFF, 9, 8, 7, 1, 255}));
    EXPECT_EQ(Bytes(bytes.begin() + 21, bytes.end()), (Bytes{8, 5, 0, 2, 0, 9, 8, 7, 1, 44}));
}

}  // namespace
