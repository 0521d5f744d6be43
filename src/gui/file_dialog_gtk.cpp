#include <SDL_syswm.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/log.h"
#include "gui/file_dialog.h"
#include "gui/image_filter_gtk.h"

namespace deruruzo::gui {
namespace {

constexpr std::string_view kExtensions[] = {"png", "jpg", "jpeg"};

// "png" -> "*.[pP][nN][gG]": GTK 3's patterns are case-sensitive, pictures from cameras and
// other systems often end in ".JPG".
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const auto u = static_cast<unsigned char>(c);
        pattern += '[';
        pattern += static_cast<char>(std::tolower(u));
        pattern += static_cast<char>(std::toupper(u));
        pattern += ']';
    }
    return pattern;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Whether GIO could find a session bus, looked up as GIO does but without connecting: the
// address in the environment, the per-user socket, or a dbus-launch to start one.
bool session_bus_reachable() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return true;
    }
    struct stat info {};
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return true;
        }
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!dir.empty() && access((dir + "/dbus-launch").c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The X11 window of `owner`, when SDL runs on X11.
std::optional<Window> x11_window_of(SDL_Window* owner) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (owner == nullptr || !SDL_GetWindowWMInfo(owner, &info) || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    return info.info.x11.window;
}

// GtkFileChooserNative shows a GtkFileChooserDialog of its own where no desktop portal is used;
// it makes it when it is made. The toplevel that is new since `before`.
GtkWindow* new_toplevel(GList* before) {
    GList* now = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = now; it != nullptr; it = it->next) {
        if (g_list_find(before, it->data) == nullptr && GTK_IS_FILE_CHOOSER_DIALOG(it->data)) {
            found = GTK_WINDOW(it->data);
        }
    }
    g_list_free(now);
    return found;
}

// Makes `dialog` a transient of the foreign X11 window `owner` before it is mapped: the window
// manager then keeps it above the owner (in the owner's always-on-top layer), centres it over
// it and focuses it.
void make_transient_for(GtkWindow* dialog, Window owner) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
    if (!GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    gtk_widget_realize(GTK_WIDGET(dialog));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(dialog));
    // Null when `owner` is gone already.
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, owner);
    if (own != nullptr && foreign != nullptr) {
        gdk_window_set_transient_for(own, foreign);
    }
    if (foreign != nullptr) {
        g_object_unref(foreign);
    }
}

// GTK comes up on the first dialog only, so a run that never opens one never connects to
// the display a second time. Keeps the program's "C" locale: GTK would otherwise switch to
// the user's, and number formatting elsewhere (the configuration file) would change. And
// GTK talks to the window system the program's windows are on (SDL may use X11 through
// XWayland where GTK would pick Wayland), so the dialog can belong to one of them.
bool gtk_ready() {
    static bool first = true;
    if (first) {
        gtk_disable_setlocale();
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver != nullptr &&
            (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0)) {
            gdk_set_allowed_backends(driver);
        }
        first = false;
    }
    return gtk_init_check(nullptr, nullptr);
}

void finish_pending_events() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

}  // namespace

// The file chooser stores its own settings (sort order, sizes) through GSettings; the desktop's
// dconf backend writes them over the session bus and warns for each write it cannot make.
// Without a bus they are kept in memory for the run. Someone's own GSETTINGS_BACKEND wins.
void prepare_file_dialogs() {
    if (std::getenv("GSETTINGS_BACKEND") == nullptr && !session_bus_reachable()) {
        setenv("GSETTINGS_BACKEND", "memory", 0);
    }
}

GtkFileFilter* make_image_filter() {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "image");
    for (const std::string_view extension : kExtensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    return filter;
}

std::optional<std::filesystem::path> pick_image_file(SDL_Window* owner) {
    if (!gtk_ready()) {
        log_line("Cannot show the file dialog: GTK found no display");
        return std::nullopt;
    }
    GList* before = gtk_window_list_toplevels();
    std::unique_ptr<GtkFileChooserNative, GObjectUnref> dialog(gtk_file_chooser_native_new(
        "Open picture", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    GtkWindow* shown = new_toplevel(before);
    g_list_free(before);
    if (const auto owner_window = x11_window_of(owner); owner_window && shown) {
        make_transient_for(shown, *owner_window);
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
    // The chooser takes over the filter's floating reference.
    gtk_file_chooser_add_filter(chooser, make_image_filter());

    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
        std::unique_ptr<gchar, GFree> name(gtk_file_chooser_get_filename(chooser));
        if (name) {
            chosen = std::filesystem::path(name.get());
        } else {
            log_line("Cannot open the chosen file: it is not on a local disk");
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
    dialog.reset();
    // Lets the dialog's window actually disappear before the caller carries on.
    finish_pending_events();
    return chosen;
}

}  // namespace deruruzo::gui
