// The picture dialog: its filter, and the real GTK dialog driven from outside on a private X
// server (the dialog runs in a child process, since it blocks its caller until it closes).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/image_filter_gtk.h"
#include "support/command.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

extern char** environ;

namespace deruruzo::gui {
namespace {

using test::run;

TEST(ImageFilter, AcceptsPicturesInAnyLetterCaseOnly) {
    GtkFileFilter* filter = make_image_filter();
    g_object_ref_sink(filter);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "image");
    struct Case {
        const char* name;
        bool accepted;
    };
    for (const Case c :
         {Case{"a.png", true}, Case{"b.PNG", true}, Case{"c.Jpg", true}, Case{"d.jpeg", true},
          Case{"e.JPEG", true}, Case{"f.jPeG", true}, Case{"g.gif", false}, Case{"png", false},
          Case{"h.png.txt", false}, Case{"i.jpe", false}, Case{"jpng", false}}) {
        const std::string path = std::string("/pictures/") + c.name;
        GtkFileFilterInfo info{};
        info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME |
                                                        GTK_FILE_FILTER_DISPLAY_NAME);
        info.filename = path.c_str();
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.accepted) << c.name;
    }
    g_object_unref(filter);
}

// The probe program in a child process, with its standard output and error captured.
class Probe {
  public:
    // `unset` names environment variables the child must not see; `set` adds NAME=value.
    Probe(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool drop = false;
            for (const auto& u : unset) {
                drop = drop || name == u;
            }
            for (const auto& s : set) {
                drop = drop || name == s.substr(0, s.find('='));
            }
            if (!drop) {
                env.push_back(entry);
            }
        }
        env.insert(env.end(), set.begin(), set.end());
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            throw std::runtime_error("no pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        char path[] = DERURUZO_PICK_IMAGE_PROBE;
        char* argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data()) != 0) {
            throw std::runtime_error("cannot start the probe");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Probe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the child to end, killing it after `timeout`; then collects its output.
    void finish(std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the dialog did not close";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = 0;
        stdout_ = drain(out_);
        stderr_ = drain(err_);
    }
    const std::string& out() const { return stdout_; }
    const std::string& err() const { return stderr_; }

  private:
    static std::string drain(int fd) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(n));
        }
        ::close(fd);
        return text;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    int err_ = -1;
    std::string stdout_;
    std::string stderr_;
};

// GTK keeps its settings in memory (no session bus here); the user's locale would be
// C.UTF-8, which the program must not take over.
const std::vector<std::string> kChildEnv = {"GSETTINGS_BACKEND=memory", "LC_ALL=C.UTF-8"};

TEST(FileDialogWithoutDisplay, ReturnsNothingAndSaysSoOnOneLine) {
    Probe probe({"DISPLAY", "WAYLAND_DISPLAY"}, kChildEnv);
    probe.finish();
    EXPECT_EQ(probe.out(), "<none>\nC\n");
    ASSERT_FALSE(probe.err().empty());
    EXPECT_EQ(probe.err().find('\n'), probe.err().size() - 1) << probe.err();
}

class FileDialogX11 : public ::testing::Test {
  protected:
    static void TearDownTestSuite() { session_.reset(); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::start_shared_session(session_));
        ASSERT_FALSE(dir_.path().empty());
    }

    // The dialog's window once it is shown and focused.
    static std::string dialog_window(const Probe& probe) {
        std::string id = run("timeout 10 xdotool search --sync --onlyvisible --pid " +
                             std::to_string(probe.pid()));
        id = id.substr(0, id.find('\n'));
        if (!id.empty()) {
            run("xdotool windowactivate --sync " + id);
        }
        return id;
    }

    static inline std::unique_ptr<test::XSession> session_;
    test::TempDir dir_{"gui-dialog"};
};

TEST_F(FileDialogX11, ReturnsTheFileTheUserTypes) {
    const std::filesystem::path picture = dir_ / "Holiday Photo.JPG";
    std::ofstream(picture) << "not really a picture";
    Probe probe({"WAYLAND_DISPLAY", "GTK_USE_PORTAL"}, kChildEnv);
    ASSERT_FALSE(dialog_window(probe).empty()) << "no dialog appeared";
    // Ctrl+L opens the location field, where a path can be typed. The pauses let GTK show
    // each part before the next keys arrive.
    run("sleep 0.3; xdotool key ctrl+l; sleep 0.3");
    run("xdotool type --delay 15 '" + picture.string() + "'; sleep 0.3");
    run("xdotool key Return");
    probe.finish();
    EXPECT_EQ(probe.out(), picture.string() + "\nC\n") << probe.err();
}

TEST_F(FileDialogX11, EscapeCancels) {
    Probe probe({"WAYLAND_DISPLAY", "GTK_USE_PORTAL"}, kChildEnv);
    ASSERT_FALSE(dialog_window(probe).empty()) << "no dialog appeared";
    run("xdotool key Escape");
    probe.finish();
    EXPECT_EQ(probe.out(), "<none>\nC\n") << probe.err();
}

}  // namespace
}  // namespace deruruzo::gui
