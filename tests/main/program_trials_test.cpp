// The list of custom programs on trial and its file.
#include "main/program_trials.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader_panel/programs.h"

namespace deruruzo::main {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<ProgramId>;

constexpr ProgramId kA = 0x0123456789abcdefull;
constexpr ProgramId kB = 0xfedcba9876543210ull;
constexpr ProgramId kC = 0x00000000000000ffull;

class Trials : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "trials-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / std::string(kProgramTrialsFile);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void write(const std::string& text) const { std::ofstream(file_, std::ios::binary) << text; }
    std::string text() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // What a fresh start would find in the file.
    Ids on_disk() const { return ProgramTrials::load(file_).ids(); }

    fs::path dir_;
    fs::path file_;
};

TEST(ProgramId, IsTheFingerprintOfTheAssembledProgram) {
    const std::string fragment =
        "@fragment fn fs_main() -> @location(0) vec4<f32> { return "
        "vec4<f32>(1.0); }";
    EXPECT_EQ(custom_program_id(fragment), shader_panel::programs::fingerprint(
                                               shader_panel::programs::assemble_custom(fragment)));
    EXPECT_NE(custom_program_id(fragment), custom_program_id(fragment + " "));
}

TEST_F(Trials, TheFileHoldsOneSortedLowercaseIdPerLineAfterAComment) {
    ProgramTrials trials = ProgramTrials::load(file_);
    ASSERT_TRUE(trials.frame_submitted(Ids{kB, kC, kA}).ok());
    const std::string written = text();
    EXPECT_EQ(written, format_program_trials(Ids{kC, kA, kB}));
    ASSERT_EQ(written.front(), '#');
    const auto ids_at = written.find("\n00000000000000ff\n");
    ASSERT_NE(ids_at, std::string::npos) << written;
    EXPECT_EQ(written.substr(ids_at + 1), "00000000000000ff\n0123456789abcdef\nfedcba9876543210\n");
    for (std::size_t at = 0; at < ids_at; at = written.find('\n', at) + 1) {
        EXPECT_EQ(written[at], '#') << "a line before the ids that is no comment";
    }
    EXPECT_EQ(on_disk(), (Ids{kC, kA, kB}));
}

TEST_F(Trials, AProgramIsListedUntilAFrameWithItFinishesInTime) {
    ProgramTrials trials = ProgramTrials::load(file_);
    EXPECT_FALSE(fs::exists(file_));

    ASSERT_TRUE(trials.frame_submitted(Ids{kA}).ok());
    EXPECT_EQ(on_disk(), Ids{kA}) << "listed before the GPU runs it";
    ASSERT_TRUE(trials.frame_finished(Ids{kA}).ok());
    EXPECT_FALSE(fs::exists(file_)) << "an empty list leaves no file";

    // Proven for the rest of the run: later frames list nothing.
    ASSERT_TRUE(trials.frame_submitted(Ids{kA}).ok());
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(trials.listed(kA));
}

TEST_F(Trials, ProgramsNewInOneFrameAreListedAndClearedTogether) {
    ProgramTrials trials = ProgramTrials::load(file_);
    ASSERT_TRUE(trials.frame_submitted(Ids{kA}).ok());
    ASSERT_TRUE(trials.frame_finished(Ids{kA}).ok());

    ASSERT_TRUE(trials.frame_submitted(Ids{kA, kB, kC}).ok());
    EXPECT_EQ(on_disk(), (Ids{kC, kB})) << "the proven program is not on trial again";
    ASSERT_TRUE(trials.frame_finished(Ids{kA, kB, kC}).ok());
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(Trials, AnOverdueFrameListsEvenProvenProgramsAndAFailureKeepsThem) {
    ProgramTrials trials = ProgramTrials::load(file_);
    ASSERT_TRUE(trials.frame_submitted(Ids{kA}).ok());
    ASSERT_TRUE(trials.frame_finished(Ids{kA}).ok());

    ASSERT_TRUE(trials.frame_overdue(Ids{kA, kB}).ok());
    EXPECT_EQ(on_disk(), (Ids{kA, kB}));
    ASSERT_TRUE(trials.frame_failed(Ids{kA, kB}).ok());
    EXPECT_EQ(on_disk(), (Ids{kA, kB})) << "a late frame leaves its programs listed";

    // No longer proven: compiled again, the program is on trial once more and comes off only
    // with a frame in time.
    ASSERT_TRUE(trials.frame_submitted(Ids{kA}).ok());
    EXPECT_TRUE(trials.listed(kA));
    ASSERT_TRUE(trials.frame_finished(Ids{kA}).ok());
    EXPECT_EQ(on_disk(), Ids{kB});
}

TEST_F(Trials, AFailureWithoutAnOverdueNoticeStillLists) {
    ProgramTrials trials = ProgramTrials::load(file_);
    ASSERT_TRUE(trials.frame_failed(Ids{kC}).ok());
    EXPECT_EQ(on_disk(), Ids{kC});
}

TEST_F(Trials, AnEarlierRunsListIsReadAndKeptOnlyForProgramsStillConfigured) {
    write(format_program_trials(Ids{kA, kB, kC}));
    ProgramTrials trials = ProgramTrials::load(file_);
    EXPECT_TRUE(trials.listed(kA) && trials.listed(kB) && trials.listed(kC));

    ASSERT_TRUE(trials.keep_only(Ids{kB, 42}).ok());
    EXPECT_EQ(trials.ids(), Ids{kB});
    EXPECT_EQ(on_disk(), Ids{kB});
    ASSERT_TRUE(trials.keep_only(Ids{}).ok());
    EXPECT_FALSE(fs::exists(file_));
}

TEST_F(Trials, UnreadableLinesAreDroppedAndTheRestKept) {
    struct Case {
        const char* what;
        std::string text;
        Ids want;
    };
    const Case cases[] = {
        {"blank lines, comments and CRLF", "# x\n\n0123456789abcdef\r\n  \n", {kA}},
        {"too short, too long, not hex",
         "123\n0123456789abcdef0\nzz23456789abcdef\n0x23456789abcdef\nfedcba9876543210\n",
         {kB}},
        {"uppercase digits and duplicates", "0123456789ABCDEF\n0123456789abcdef\n", {kA}},
        {"no final line feed", "00000000000000ff", {kC}},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0", 10), {}},
        {"more than a list of ours can be", std::string(100 * 1024, '#'), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text);
        ProgramTrials trials = ProgramTrials::load(file_);
        EXPECT_EQ(trials.ids(), c.want);
        // The next change writes a clean file; id 1 sorts before the others.
        ASSERT_TRUE(trials.frame_submitted(Ids{1}).ok());
        Ids want{1};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(text(), format_program_trials(want));
    }
}

TEST_F(Trials, AFileThatCannotBeWrittenIsAnErrorAndTheListStaysInMemory) {
    ProgramTrials trials = ProgramTrials::load(dir_ / "gone" / "list.txt");
    const Result<void> listed = trials.frame_submitted(Ids{kA});
    ASSERT_FALSE(listed.ok());
    EXPECT_NE(listed.error().find("gone"), std::string::npos) << listed.error();
    EXPECT_TRUE(trials.listed(kA));
    // Only a change is written, so a failing disk costs one message, not one a frame.
    EXPECT_TRUE(trials.frame_submitted(Ids{kA}).ok());
}

}  // namespace
}  // namespace deruruzo::main
