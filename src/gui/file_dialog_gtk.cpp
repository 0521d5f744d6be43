#include <gtk/gtk.h>

#include <cctype>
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

// GTK comes up on the first dialog only, so a run that never opens one never connects to
// the display a second time. Keeps the program's "C" locale: GTK would otherwise switch to
// the user's, and number formatting elsewhere (the configuration file) would change.
bool gtk_ready() {
    static bool setlocale_disabled = false;
    if (!setlocale_disabled) {
        gtk_disable_setlocale();
        setlocale_disabled = true;
    }
    return gtk_init_check(nullptr, nullptr);
}

void finish_pending_events() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

}  // namespace

GtkFileFilter* make_image_filter() {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "image");
    for (const std::string_view extension : kExtensions) {
        gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    }
    return filter;
}

std::optional<std::filesystem::path> pick_image_file() {
    if (!gtk_ready()) {
        log_line("Cannot show the file dialog: GTK found no display");
        return std::nullopt;
    }
    std::unique_ptr<GtkFileChooserNative, GObjectUnref> dialog(gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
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
