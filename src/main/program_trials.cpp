#include "main/program_trials.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/posix_file.h"
#include "shader_panel/programs.h"

namespace deruruzo::main {
namespace {

// A few programs take a few dozen bytes; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;
constexpr std::size_t kIdDigits = 16;

bool contains(std::span<const ProgramId> ids, ProgramId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<ProgramId> parse_id(std::string_view line) {
    if (line.size() != kIdDigits) {
        return std::nullopt;
    }
    ProgramId id = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id, 16);
    if (error != std::errc{} || end != line.data() + line.size()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

ProgramId custom_program_id(std::string_view fragment) {
    return shader_panel::programs::fingerprint(shader_panel::programs::assemble_custom(fragment));
}

std::string format_program_trials(std::span<const ProgramId> ids) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text =
        "# deruruzo: custom programs that have not yet finished a frame in good time. They are\n"
        "# not drawn at the next start until compiled again in Settings.\n";
    for (const ProgramId id : ids) {
        for (std::size_t digit = kIdDigits; digit-- > 0;) {
            text += kDigits[(id >> (4 * digit)) & 0xF];
        }
        text += '\n';
    }
    return text;
}

ProgramTrials ProgramTrials::load(std::filesystem::path file) {
    ProgramTrials trials(std::move(file));
    UniqueFd fd(::open(trials.file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            log_line("cannot read " + trials.file_.string() + ": " + errno_text(errno));
        }
        return trials;
    }
    Result<std::string> text = read_all(fd.get(), kMaxFileBytes);
    if (!text) {
        log_line("ignoring " + trials.file_.string() + ": " + text.error());
        return trials;
    }
    std::size_t unreadable = 0;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (const auto id = parse_id(line)) {
            trials.listed_.push_back(*id);
        } else {
            ++unreadable;
        }
    }
    std::sort(trials.listed_.begin(), trials.listed_.end());
    trials.listed_.erase(std::unique(trials.listed_.begin(), trials.listed_.end()),
                         trials.listed_.end());
    if (unreadable > 0) {
        log_line("ignoring " + std::to_string(unreadable) + " unreadable line(s) in " +
                 trials.file_.string());
    }
    return trials;
}

bool ProgramTrials::listed(ProgramId id) const {
    return std::binary_search(listed_.begin(), listed_.end(), id);
}

Result<void> ProgramTrials::keep_only(std::span<const ProgramId> keep) {
    const auto gone = std::remove_if(listed_.begin(), listed_.end(),
                                     [&](ProgramId id) { return !contains(keep, id); });
    if (gone == listed_.end()) {
        return {};
    }
    listed_.erase(gone, listed_.end());
    return write();
}

Result<void> ProgramTrials::frame_submitted(std::span<const ProgramId> programs) {
    bool changed = false;
    // The common case, every frame: all proven or listed already, nothing to write.
    for (const ProgramId id : programs) {
        if (!contains(proven_, id) && !listed(id)) {
            listed_.insert(std::lower_bound(listed_.begin(), listed_.end(), id), id);
            changed = true;
        }
    }
    return changed ? write() : Result<void>{};
}

Result<void> ProgramTrials::frame_overdue(std::span<const ProgramId> programs) {
    return list(programs);
}

Result<void> ProgramTrials::frame_finished(std::span<const ProgramId> programs) {
    for (const ProgramId id : programs) {
        if (!contains(proven_, id)) {
            proven_.push_back(id);
        }
    }
    return unlist(programs);
}

Result<void> ProgramTrials::frame_failed(std::span<const ProgramId> programs) {
    std::erase_if(proven_, [&](ProgramId id) { return contains(programs, id); });
    return list(programs);
}

Result<void> ProgramTrials::list(std::span<const ProgramId> ids) {
    bool changed = false;
    for (const ProgramId id : ids) {
        const auto at = std::lower_bound(listed_.begin(), listed_.end(), id);
        if (at == listed_.end() || *at != id) {
            listed_.insert(at, id);
            changed = true;
        }
    }
    return changed ? write() : Result<void>{};
}

Result<void> ProgramTrials::unlist(std::span<const ProgramId> ids) {
    const std::size_t before = listed_.size();
    std::erase_if(listed_, [&](ProgramId id) { return contains(ids, id); });
    return listed_.size() != before ? write() : Result<void>{};
}

Result<void> ProgramTrials::write() const {
    if (file_.empty()) {
        return {};
    }
    if (listed_.empty()) {
        std::error_code error;
        std::filesystem::remove(file_, error);
        if (error) {
            return err("cannot remove " + file_.string() + ": " + error.message());
        }
        return {};
    }
    const std::string text = format_program_trials(listed_);
    AtomicFile out = TRY(AtomicFile::create(file_, 0644));
    TRY(out.write(text));
    TRY(out.commit());
    return {};
}

}  // namespace deruruzo::main
