// Handing items to the desktop: programs, applications, terminals, the clipboard and properties.
#pragma once

#include "base/error.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::desktop {

// The text made absolute against the working folder, nothing resolved. Programs get absolute
// paths only, so a name such as "-rf" can never pass for an option.
std::string absolute_path(const std::string& path);

// ---- Clipboard payloads

// "file://" URI of an absolute path.
Result<std::string> file_uri(const std::string& absolute);
// text/uri-list: every URI followed by CR LF.
std::string uri_list(const std::vector<std::string>& uris);
// x-special/gnome-copied-files: "copy", then one URI per line, marking the files as copied, not cut.
std::string gnome_copied_files(const std::vector<std::string>& uris);

struct ClipboardFiles {
    std::string uri_list;
    std::string gnome_copied_files;
};
// Both payloads for the paths, in the given order; relative paths are made absolute.
Result<ClipboardFiles> clipboard_files(const std::vector<std::string>& paths);

// ---- Programs

// Starts `argv[0]` (a full path) with the arguments exactly as given, never through a shell.
// Descriptors other than the standard streams are not inherited, and the child is never left
// as a zombie. Fails with the system error text when the folder or the program is unusable.
Result<void> spawn_program(const std::vector<std::string>& argv, const std::optional<std::string>& work_dir);

// The full path of an executable found on PATH (or the name itself when it is a usable path).
std::optional<std::string> find_program(const std::string& name);

using ProgramLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Programs tried, in order, after "x-terminal-emulator" and $TERMINAL.
extern const std::vector<std::string> kKnownTerminals;

// The terminal emulator to start: "x-terminal-emulator", then the program named by $TERMINAL,
// then the first of kKnownTerminals, each as `lookup` finds it.
std::optional<std::string> find_terminal(const ProgramLookup& lookup,
                                         const std::optional<std::string>& terminal_env);
// The same on this computer's PATH and environment.
std::optional<std::string> terminal_emulator();

// ---- Applications

struct AppChoice {
    std::string name;
    std::string path; // the application's id, what `launch_app` takes
    bool is_default = false;
    std::optional<std::string> version;
    std::optional<std::vector<std::uint8_t>> icon;
};
BOOST_DESCRIBE_STRUCT(AppChoice, (), (name, path, is_default, version, icon))

// The installed applications that declare they open this file's type, in the desktop's order.
std::vector<AppChoice> apps_for_file(const std::string& path);
// Starts the application `id` with the files; it must be one `apps_for_file` offers for each
// of them (any installed application when there are none). "<id>: <reason>" on failure.
Result<void> launch_app(const std::string& id, const std::vector<std::string>& paths);

// Opens the file in VS Code ("code" on PATH), else in the default application for text files;
// answers the editor's name, or fails with "no-editor" when there is neither.
Result<std::string> open_in_editor(const std::string& path);

// ---- Properties

// Asks the file manager over D-Bus to show the item's properties; fails when none answers soon.
Result<void> show_item_properties(const std::string& path);

// What the program's own properties window shows of an item.
struct ItemFacts {
    std::string name;
    std::string kind;
    std::string location;
    std::string size;
    std::string modified;
    std::string accessed;
    std::string changed;
    std::optional<std::string> created;
    std::string permissions;
    std::string owner;
    std::optional<std::string> link_target;
};
Result<ItemFacts> item_facts(const std::string& path);

// ---- What needs the window toolkit

// Provided by the window shell; every call must be made on the main thread. `window` is the
// calling window's native object and may be null.
// ---- Context menus

// One entry of a context menu; a separator when `kind` is "separator".
struct MenuEntry {
    std::string kind;
    std::string id;
    std::string text;
    bool enabled = false;
    std::string accelerator; // a reminder such as "Ctrl+Shift+C"; empty for none
};
BOOST_DESCRIBE_STRUCT(MenuEntry, (), (kind, id, text, enabled, accelerator))

// The toolkit's accelerator text for a reminder like "Ctrl+Shift+C" ("<Control><Shift>c"), or none.
std::optional<std::string> accelerator_name(std::string_view reminder);

// Receives the chosen entry's id, or none when the menu was dismissed; called exactly once.
using MenuChoice = std::function<void(std::optional<std::string>)>;

class WindowServices {
  public:
    virtual ~WindowServices() = default;
    virtual Result<void> set_clipboard_text(void* window, const std::string& text) = 0;
    virtual Result<void> set_clipboard_files(void* window, const ClipboardFiles& files) = 0;
    // Non-modal; the chosen application is started with the file. Returns once it shows.
    virtual Result<void> show_app_chooser(void* window, const std::string& path) = 0;
    virtual Result<void> show_properties_window(void* window, const ItemFacts& facts) = 0;
    virtual Result<void> bring_to_front(void* window) = 0;
    // Pops up a menu at (x, y) of the window's content, closing the one shown before.
    virtual Result<void> popup_menu(void* window, const std::vector<MenuEntry>& entries, int x, int y,
                                    MenuChoice done) = 0;
    // The page's key texts ("Escape", "q") that the window takes before any frame of the page can,
    // and hands to the page; an empty list gives them back.
    virtual Result<void> claim_keys(void* window, const std::vector<std::string>& keys) = 0;
};

} // namespace qv::desktop
