#import <AppKit/AppKit.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>

#include "gui/file_dialog.h"

namespace deruruzo::gui {

void prepare_file_dialogs() {}

// The open panel runs at the modal panel level, above the floating level of always-on-top
// windows, so it needs no owner to be seen.
std::optional<std::filesystem::path> pick_image_file(SDL_Window*) {
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        panel.canChooseFiles = YES;
        panel.canChooseDirectories = NO;
        panel.allowsMultipleSelection = NO;
        // The open panel matches extensions without regard to letter case; "jpg" and "jpeg"
        // name the same type.
        NSMutableArray<UTType*>* types = [NSMutableArray array];
        for (NSString* extension in @[ @"png", @"jpg", @"jpeg" ]) {
            UTType* type = [UTType typeWithFilenameExtension:extension];
            if (type != nil && ![types containsObject:type]) {
                [types addObject:type];
            }
        }
        panel.allowedContentTypes = types;
        if ([panel runModal] != NSModalResponseOK) {
            return std::nullopt;
        }
        NSURL* url = panel.URLs.firstObject;
        if (url == nil || !url.isFileURL) {
            return std::nullopt;
        }
        return std::filesystem::path(url.fileSystemRepresentation);
    }
}

}  // namespace deruruzo::gui
