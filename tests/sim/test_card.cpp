// The memory card as a host folder: which paths are allowed, how they map, and the file semantics
// the firmware leaves open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "card.h"
#include "sim_test_support.h"

using namespace steerwell::sim;
using steerwell::sim::testing::CardFolder;

namespace {

// The runtime widens each byte to one 16-bit unit.
std::u16string wide(const std::string &s) {
    std::u16string out;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9. Where plain char is signed
    // it would widen to 0xFFE9, and the non-ASCII row of the table would test another character.
    for (unsigned char c : s) out.push_back(c);
    return out;
}

}  // namespace

struct PathCase {
    const char *path;
    std::vector<std::string> components;  // empty: refused
};

class CardPathForm : public ::testing::TestWithParam<PathCase> {};

// The expected components also carry the verdict: an empty list means the path must be refused,
// and the second check then demands that a refused parse hands back no leftover components.
TEST_P(CardPathForm, AcceptsOnlyPathsInsideDriveA) {
    const PathCase &c = GetParam();
    const CardPath parsed = parse_card_path(wide(c.path));
    EXPECT_EQ(parsed.ok, !c.components.empty()) << c.path << ": " << parsed.reason;
    EXPECT_EQ(parsed.components, c.components) << c.path;
}

// The drive letter matches in either case, and at least one component must follow the backslash,
// so "A:\" alone is refused. Dot components are refused even where they would stay inside, as in
// "A:\Test\..", while a leading dot in a name is fine. In the last row \t is a real tab character,
// not a backslash and a t.
INSTANTIATE_TEST_SUITE_P(
    Table, CardPathForm,
    ::testing::Values(
        PathCase{"A:\\Test\\Vexla.log", {"Test", "Vexla.log"}},
        PathCase{"a:\\x", {"x"}},
        PathCase{"A:\\My Files\\song 1.wav", {"My Files", "song 1.wav"}},
        PathCase{"A:\\.hidden", {".hidden"}},
        PathCase{"B:\\Test\\Vexla.log", {}},
        PathCase{"C:\\x", {}},
        PathCase{"A:x", {}},
        PathCase{"A:", {}},
        PathCase{"A:\\", {}},
        PathCase{"\\Test\\x", {}},
        PathCase{"Test\\x", {}},
        PathCase{"/etc/passwd", {}},
        PathCase{"A:\\/etc/passwd", {}},
        PathCase{"A:\\..\\x", {}},
        PathCase{"A:\\Test\\..\\..\\x", {}},
        PathCase{"A:\\Test\\..", {}},
        PathCase{"A:\\.\\x", {}},
        PathCase{"A:\\Test\\\\x", {}},
        PathCase{"A:\\Test\\", {}},
        PathCase{"A:\\a*b", {}},
        PathCase{"A:\\a:b", {}},
        PathCase{"A:\\name.", {}},
        PathCase{"A:\\name ", {}},
        PathCase{"A:\\caf\xE9", {}},
        PathCase{"A:\\tab\there", {}}));

// The limit counts the component alone, without the three characters of "A:\": 255 is the last
// length taken and 256 the first refused.
TEST(CardPathForm, RefusesComponentsLongerThanAFatName) {
    EXPECT_TRUE(parse_card_path(wide("A:\\" + std::string(255, 'n'))).ok);
    EXPECT_FALSE(parse_card_path(wide("A:\\" + std::string(256, 'n'))).ok);
}

TEST(Card, FindsNamesWithoutRegardToCaseAndKeepsTheCaseOfNewOnes) {
    CardFolder folder;
    folder.put("Test/Vexla.log", "old");
    Card card(folder.path());

    // The host path comes back in the case found on disk, not the case asked for.
    const auto r = card.resolve(u"A:\\TEST\\vexla.LOG", false);
    ASSERT_EQ(r.result, CardOk) << r.reason;
    EXPECT_EQ(r.host, folder.path() / "Test" / "Vexla.log");

    // The existing folder Test is matched through "test", so no second folder appears, while the
    // new file keeps the spelling New.TXT.
    EXPECT_EQ(card.create(u"a:\\test\\New.TXT"), CardOk);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "Test" / "New.TXT"));
    EXPECT_GE(card.open(u"A:\\Test\\new.txt"), 1);
}

TEST(Card, RefusesWhatWouldLeaveTheFolderOrIsAmbiguous) {
    CardFolder folder;
    folder.put("inside.txt", "x");
    folder.put("Twins/a.txt", "1");
    // This needs a host file system that tells case apart. The two names then match the same card
    // path, and even the exact spelling a.txt is refused rather than preferred.
    folder.put("Twins/A.TXT", "2");
    // A sibling of the card folder, named after it, so that the link below is what leads there
    // from inside the card.
    const auto outside = folder.path().parent_path() / (folder.path().filename().string() + "-outside");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directory_symlink(outside, folder.path() / "link");
    // This link stays inside the folder and is refused all the same: being a symlink is enough,
    // wherever it points.
    std::filesystem::create_symlink(folder.path() / "inside.txt", folder.path() / "alias.txt");
    Card card(folder.path());

    EXPECT_EQ(card.open(u"A:\\link\\x"), PathRefused);
    EXPECT_EQ(card.create(u"A:\\link\\x"), PathRefused);
    EXPECT_EQ(card.open(u"A:\\alias.txt"), PathRefused);
    EXPECT_EQ(card.open(u"A:\\Twins\\a.txt"), PathRefused);
    EXPECT_EQ(card.open(u"A:\\..\\inside.txt"), PathRefused);
    EXPECT_EQ(card.open(u"B:\\inside.txt"), PathRefused);
    // The refused create must not have made its file through the link, so this has to be checked
    // before the folder is removed.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    std::filesystem::remove_all(outside);
}

// These paths are well formed, so the answer is NotFound and not PathRefused. A folder opened as a
// file and a file used as a folder (x in "Test\x\y") both count as not found.
TEST(Card, MissingFoldersAndFoldersAsFilesAreNotFound) {
    CardFolder folder;
    folder.put("Test/x", "");
    Card card(folder.path());
    EXPECT_EQ(card.create(u"A:\\NoSuch\\Vexla.log"), NotFound);  // services never make folders
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "NoSuch"));
    EXPECT_EQ(card.open(u"A:\\Test"), NotFound);
    EXPECT_EQ(card.open(u"A:\\Test\\missing"), NotFound);
    EXPECT_EQ(card.remove(u"A:\\Test\\missing"), NotFound);
    EXPECT_EQ(card.open(u"A:\\Test\\x\\y"), NotFound);
}

TEST(Card, WithoutTheFolderThereIsNoCard) {
    // Nothing creates this folder. The calls must then report NoCard, which is kept apart from the
    // NotFound of a missing file on a present card.
    Card card(std::filesystem::path(::testing::TempDir()) / "steerwell-no-such-card");
    EXPECT_FALSE(card.present());
    EXPECT_EQ(card.open(u"A:\\x"), NoCard);
    EXPECT_EQ(card.create(u"A:\\x"), NoCard);
}

TEST(Card, CreateTruncatesOpenIsReadWriteAndSeekCountsFromTheStart) {
    CardFolder folder;
    folder.put("f.bin", "a long old content");
    Card card(folder.path());

    EXPECT_EQ(card.create(u"A:\\f.bin"), CardOk);
    EXPECT_EQ(folder.get("f.bin"), "");
    EXPECT_EQ(card.open_handles(), 0);  // create does not open

    const int32_t h = card.open(u"A:\\f.bin");
    // Handles start at 1, and the rest of the test depends on this one, hence the assertion.
    ASSERT_GE(h, 1);
    uint32_t moved = 0;
    const std::string text = "hello world";
    ASSERT_EQ(card.write(h, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), moved), CardOk);
    EXPECT_EQ(moved, text.size());

    // The write left the position at 11, the end of the file, so reading needs a seek first. From
    // 6, five of the 11 bytes remain: a request for 16 is cut short and still returns CardOk.
    ASSERT_EQ(card.seek(h, 6), CardOk);
    uint8_t buf[16] = {};
    ASSERT_EQ(card.read(h, std::span(buf, 16), moved), CardOk);
    EXPECT_EQ(moved, 5u);  // to the end of the file
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), moved), "world");
    // At the end of the file a read succeeds with nothing moved; callers must look at the count,
    // not the result, to notice the end.
    ASSERT_EQ(card.read(h, std::span(buf, 16), moved), CardOk);
    EXPECT_EQ(moved, 0u);

    // One position for reads and writes; a write after a seek past the end fills with zeros.
    ASSERT_EQ(card.seek(h, 0), CardOk);
    ASSERT_EQ(card.write(h, std::span(reinterpret_cast<const uint8_t *>("J"), 1), moved), CardOk);
    // The file is 11 bytes long, so the write at 13 leaves bytes 11 and 12 as zeros and makes the
    // size 14.
    ASSERT_EQ(card.seek(h, 13), CardOk);
    ASSERT_EQ(card.write(h, std::span(reinterpret_cast<const uint8_t *>("!"), 1), moved), CardOk);
    // The length is given because the literal holds zero bytes and would otherwise end after
    // "world". The handle is still open and not yet flushed, so writes must already be visible in
    // the host file.
    EXPECT_EQ(folder.get("f.bin"), std::string("Jello world\0\0!", 14));
    EXPECT_EQ(card.size(h), 14);

    EXPECT_LT(card.seek(h, -1), 0);
    EXPECT_EQ(card.flush(h), CardOk);
    EXPECT_EQ(card.close(h), CardOk);
    EXPECT_EQ(card.close(h), BadHandle);
    EXPECT_EQ(card.read(h, std::span(buf, 1), moved), BadHandle);
    // Removal ignores case as well, and comes after the close so that no handle still refers to
    // the file.
    EXPECT_EQ(card.remove(u"A:\\F.BIN"), CardOk);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "f.bin"));
}

TEST(Card, HandlesAreASmallTableReusedLowestFirst) {
    CardFolder folder;
    folder.put("f", "");
    Card card(folder.path());
    // The same file may be open many times at once; each open takes its own handle, counting up
    // from 1.
    for (int i = 1; i <= Card::kHandles; ++i) EXPECT_EQ(card.open(u"A:\\f"), i);
    EXPECT_EQ(card.open(u"A:\\f"), NoFreeHandle);
    EXPECT_EQ(card.close(3), CardOk);
    EXPECT_EQ(card.open(u"A:\\f"), 3);
    // The values just outside the range 1 to kHandles must be rejected before they can index the
    // table.
    EXPECT_EQ(card.close(0), BadHandle);
    EXPECT_EQ(card.close(-1), BadHandle);
    EXPECT_EQ(card.close(Card::kHandles + 1), BadHandle);
}
