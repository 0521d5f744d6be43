// Custom programs on trial. Before the GPU first runs a custom program, its id goes into a
// small file in the data directory; once a frame with it has finished in good time, it comes
// out again. A program that keeps the GPU from finishing a frame therefore stays listed when
// the frozen run is ended (by the user, the system or a crash), and the next start leaves it
// undrawn instead of freezing again. A frame that finishes, but late, leaves its programs
// listed too. Main thread only; the object owns the file, which it rewrites only when the
// list changes and removes when the list is empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace deruruzo::main {

// A complete custom program's shader_panel::programs::fingerprint.
using ProgramId = std::uint64_t;

// Name of the list inside the data directory.
inline constexpr std::string_view kProgramTrialsFile = "unfinished-programs.txt";

// A frame the GPU takes longer than this for leaves the visualiser frozen: its custom programs
// count as ones the GPU cannot draw.
inline constexpr std::chrono::seconds kSlowFrame{2};

// The id of the program a custom column with `fragment` runs.
ProgramId custom_program_id(std::string_view fragment);

// The text form: a comment line, then one id per line as 16 lowercase hex digits.
std::string format_program_trials(std::span<const ProgramId> ids);

class ProgramTrials {
  public:
    // A list kept in memory only.
    ProgramTrials() = default;

    // The list in `file`; a missing file is an empty list. Lines that are no id are dropped
    // with one log line (the file is corrected at the next change), and so is a file too large
    // to be ours.
    static ProgramTrials load(std::filesystem::path file);

    // Whether `id` is listed: on trial now, or left listed by a run that did not get past it.
    bool listed(ProgramId id) const;
    // The listed ids, in ascending order.
    const std::vector<ProgramId>& ids() const { return listed_; }

    // Forgets listed programs other than `keep` (those the configuration still holds).
    Result<void> keep_only(std::span<const ProgramId> keep);

    // Before a frame running `programs` goes to the GPU: lists those that have not finished a
    // frame in time during this run.
    Result<void> frame_submitted(std::span<const ProgramId> programs);
    // The GPU has been drawing a frame longer than kSlowFrame: lists all of its programs, also
    // those that did well before (a program may hang only on some input).
    Result<void> frame_overdue(std::span<const ProgramId> programs);
    // The frame finished within kSlowFrame: its programs are proven for this run and unlisted.
    Result<void> frame_finished(std::span<const ProgramId> programs);
    // The frame finished late, or the GPU failed it: its programs stay listed and lose their
    // proof, so that a later compile puts them on trial again.
    Result<void> frame_failed(std::span<const ProgramId> programs);

  private:
    explicit ProgramTrials(std::filesystem::path file) : file_(std::move(file)) {}
    // Adds or removes `ids` in the list; writes the file when that changed it.
    Result<void> list(std::span<const ProgramId> ids);
    Result<void> unlist(std::span<const ProgramId> ids);
    Result<void> write() const;

    std::filesystem::path file_;     // empty: memory only
    std::vector<ProgramId> listed_;  // ascending, no duplicates
    std::vector<ProgramId> proven_;  // finished a frame in time during this run
};

}  // namespace deruruzo::main
