// The scenario reader and what a run makes of its steps, without the command line: the docs' table
// of steps against the registry, steps read as a stream into compact steps, where errors point,
// and pictures a viewer can see.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "png_io.h"
#include "scenario.h"
#include "sim_run.h"

namespace fs = std::filesystem;
using namespace steerwell::sim;

namespace {

// Returns the message of a ScenarioError, or an empty string when the text parses. An exception of
// another type is not caught and fails the test.
std::string error_of(const std::string &text) {
    try {
        parse_scenario_text(text);
    } catch (const ScenarioError &e) {
        return e.what();
    }
    return "";
}

TEST(ScenarioReader, DocsTableOfStepsIsTheRegistry) {
    std::ifstream in(STEERWELL_SOURCE_DIR "/docs/simulator.md");
    ASSERT_TRUE(in);
    std::string line;
    // Skips to the table's heading. If it is missing, the file is used up, documented stays empty
    // and the comparison at the end fails.
    while (std::getline(in, line) && line != "### Steps") {}
    std::vector<std::pair<std::string, std::string>> documented;
    // Matches rows whose first two cells are in backticks, which leaves out the table's header and
    // its dashed line.
    const std::regex row(R"(^\| `([a-z_]+)` \| `(.*)` \| .* \|$)");
    while (std::getline(in, line) && !line.starts_with("#")) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        // A pipe inside a table cell has to be written as \| in Markdown; it is turned back so
        // that the argument equals the registry's text. The comparison below is also one of order.
        documented.emplace_back(m[1], std::regex_replace(m[2].str(), std::regex(R"(\\\|)"), "|"));
    }
    std::vector<std::pair<std::string, std::string>> registered;
    for (const StepInfo &s : step_registry()) registered.emplace_back(s.name, s.argument);
    EXPECT_EQ(documented, registered);
}

TEST(ScenarioReader, StepsKeepTheirValuesAndPlaces) {
    const Scenario sc = parse_scenario_text(
        "steps:\n"
        "  - wait: 20ms\n"
        "  - hold: [64, 4]\n"
        "  - release: all\n"
        "  - wait_for: {log: a line, timeout: 2s}\n"
        "  - button: down\n");
    ASSERT_EQ(sc.steps.size(), 5u);
    EXPECT_EQ(sc.steps[0].kind, StepKind::wait);
    EXPECT_EQ(sc.steps[0].value, 20'000'000u);
    // The listed values are joined into one word, 64 and 4 giving 68, and "all" sets the full 32
    // bits.
    EXPECT_EQ(sc.steps[1].value, 68u);
    EXPECT_EQ(sc.steps[2].value, 0xFFFFFFFFu);
    EXPECT_EQ(sc.steps[3].value, 2'000'000'000u);
    // A step keeps just a number for its timeout; the log lines are kept apart, under the step's
    // index.
    EXPECT_EQ(sc.expectations.at(sc.steps[3].index).log, std::vector<std::string>{"a line"});
    EXPECT_EQ(sc.steps[4].value, 1u);
    EXPECT_EQ(sc.steps[4].line, 6u);
    EXPECT_EQ(sc.steps[4].column, 5u);
}

TEST(ScenarioReader, ManyStepsAreReadAsAStream) {
    std::string text = "steps:\n";
    for (int i = 0; i < 100'000; ++i) text += i % 2 ? "  - wait: 1ms\n" : "  - hold: 64\n";
    const Scenario sc = parse_scenario_text(text);
    ASSERT_EQ(sc.steps.size(), 100'000u);
    EXPECT_EQ(sc.steps.back().line, 100'001u);
    EXPECT_TRUE(sc.expectations.empty());
}

// Errors name the place of the value at fault, also after settings and steps of every shape.
TEST(ScenarioReader, ErrorsPointAtTheValue) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"steps:\n  - wait: 1ms\n  - expect: {motors: {left: x}}\n", "scenario:3:29: left: a whole number from "},
        {"radio: {corrupt_kind: sideways}\n", "scenario:1:23: corrupt_kind: random, magic,"},
        {"steps: 3\n", "scenario:1:8: steps: a list expected"},
        {"steps:\n  - [wait, 1]\n", "scenario:2:5: a step is one key with its value"},
        {"duration: 0\n", "scenario:1:11: duration: a time above 0 expected"},
        {"{a: 1}: 2\n", "a key is a single value"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(error_of(c.text).find(c.message), std::string::npos) << c.text << " -> " << error_of(c.text);
    }
    EXPECT_EQ(error_of(""), "");  // an empty scenario: no settings, no steps
}

TEST(ScenarioReader, LongValuesAreCutWithTheirLength) {
    EXPECT_EQ(shown_value("short"), "short");
    const std::string cut = shown_value(std::string(1'000'000, 'y'));
    EXPECT_LT(cut.size(), 100u);
    EXPECT_NE(cut.find("(1000000 bytes)"), std::string::npos);
}

// The picture step and the run's remote/ frames: the same opaque background.
TEST(ScenarioRun, PicturesAreOpaqueLikeTheRemoteFrames) {
    const fs::path out = fs::path(testing::TempDir()) / "steerwell-opaque-pictures";
    // Pictures left by an earlier run could otherwise pass for those of this one.
    fs::remove_all(out);
    RunOptions o;
    o.image = SHIPPED_IMAGE;
    o.out = out;
    // The wait comes first, so a frame has been shown before the picture is taken.
    o.scenario = parse_scenario_text("steps:\n  - wait_for: {frames_shown: 1, timeout: 200ms}\n  - picture: title\n");
    SimulationRun run(o);
    ASSERT_EQ(run.run(), kExitPass) << run.report();
    for (const fs::path &p : {out / "pictures" / "title.png", out / "remote" / "frame-0001.png"}) {
        const auto image = read_rgba_png(p);
        ASSERT_TRUE(image) << p;
        size_t see_through = 0;
        // Starts at 3 and goes on by 4, which visits just the alpha byte of each pixel.
        for (size_t i = 3; i < image->pixels.size(); i += 4) see_through += image->pixels[i] != 255;
        EXPECT_EQ(see_through, 0u) << p;
    }
}

}  // namespace
