/*
 * Asks for a sort order, reads the directory filter into a table, prints the entries into an
 * off-screen view and lets a window scroll over it while a loop turns keys into bar moves or file
 * operations. One ListScreen carries the table, view, window and bar position through the helpers.
 * Each key is answered with STAY, REBUILD or END; a rebuild closes the list and opens it afresh,
 * so that a changed filter, order or directory content shows. An open list must be closed before
 * it is opened again, because opening does not release what was there.
 */
#include "files/file_manager.h"

#include <cassert>

#include "platform/terminal/keyboard.h"

#include "ui/keys.h"
#include "ui/menu.h"
#include "ui/messages.h"
#include "ui/screen.h"
#include "ui/sound.h"
#include "ui/vscreen.h"
#include "ui/window.h"

#include "catalog/filter.h"

#include "files/operations.h"

namespace {

// The 15 rows are the top frame (0), twelve entry rows (1-12), the bottom frame (13) and the
// shadow (14). Changing the height means changing LIST_LINES with it.
constexpr int LIST_WIDTH = 54, LIST_HEIGHT = 15;
constexpr int LIST_ROW = 4;
constexpr int LIST_BOTTOM_FRAME_ROW = LIST_HEIGHT - 2;  // above the shadow row
constexpr int LIST_LINES = 12;                          // client rows
constexpr int BAR_COL = 2;                              // first client column
constexpr int VIEW_WIDTH = 50;
constexpr int VIEW_EXTRA_ROWS = 4;  // the empty line, the summary and room for its wrap

constexpr int HELP_WIDTH = 55, HELP_HEIGHT = 18, HELP_ROW = 3;
constexpr int SORT_MENU_COL = 45, SORT_MENU_ROW = 9;
constexpr uint8_t FULL_BLOCK = 0xDB;

// The position in this table is the menu's result and is cast to SortOrder, and SORT_WORDS is
// indexed by that order, so the two tables and the enum must keep the same sequence.
const char* const SORT_ITEMS[] = {
    "   by Filename   ", "   by File Extension", "   by File Size", "   by File Date", "   by File Time", nullptr,
};
// Counted from zero, 11 falls on the E, S, D and T of the last four items and 7 on the i of
// Filename, which gives five different letters.
const int SORT_HOT[] = {7, 11, 11, 11, 11};
const char* const SORT_WORDS[] = {"Filename", "Extension", "Size", "Date", "Time"};

// Home, End, Up, Down, Enter; then Esc without its scan code (never
// returned, so Esc does nothing), PgUp in the page-down slot and PgDn in a
// handler slot: a choice is the only way out.
const MenuKeys SORT_MENU_KEYS{KEY_WORD_HOME, KEY_WORD_END,  KEY_WORD_UP, KEY_WORD_DOWN, KEY_WORD_ENTER, 0x001B,
                              KEY_WORD_PGUP, KEY_WORD_PGDN, 0,           nullptr};

// Teletype settings of the list: LF starts a new line, letters upper case,
// control codes below 20 written as glyphs, the others dropped.
TeletypeSettings list_teletype() {
    TeletypeSettings tty;
    tty.raw = 0;
    tty.tab_width = 4;
    tty.newline_mode = TTY_NEWLINE_LF;
    tty.backspace_mode = 4;
    tty.letter_case = TTY_UPPER_CASE;
    for (int code = 0; code < 20; ++code) tty.control_glyph[code] = 1;
    tty.del_glyph = 0;
    return tty;
}

// The order of the tests matters: an entry that is both the parent and a directory comes out
// green, not red.
int line_colour(const DirEntry& entry) {
    if (entry.is_volume_label()) return BLUE;
    if (entry.is_parent()) return GREEN;
    if (entry.is_directory()) return RED;
    return BLACK;
}

// Both states write the same text and differ in colour alone, so drawing a row again with bar
// false is all it takes to remove the highlight.
void draw_line(Window* w, int row, const DirEntry& entry, bool bar) {
    const std::string line = directory_bar_line(entry);
    if (bar) win_puts(w, BAR_COL, row, BRIGHTWHITE, CYAN, line.c_str());
    else win_puts(w, BAR_COL, row, line_colour(entry), BRIGHTWHITE, line.c_str());
}

// One visit of the list: the table, its view and its window, and where the
// bar stands.
struct ListScreen {
    DirectoryTable table;
    SortOrder order = SORT_NAME;
    VirtualScreen* view = nullptr;
    Window* window = nullptr;
    // Index into the table. It moves together with bar_row: the view's top row is highlighted -
    // bar_row + 1, so with row 12 at the top and the bar on row 5 the index is 16.
    int highlighted = 0;
    int bar_row = 1;  // 1-12, counted from the top frame line
    // Tells key_up and key_page_up whether there is a page above to go back to, so each scroll has
    // to keep it up to date.
    int pages = 0;    // page scrolls from the top, signed
    TeletypeSettings tty = list_teletype();
    ColourPair view_colours;
    FileWindowLook look;

    int count() const { return static_cast<int>(table.entries.size()); }
    // Needs a table with entries and an index inside it; open_list turns an empty table away
    // before the first call.
    const DirEntry& current() const {
        assert(highlighted >= 0 && highlighted < count());
        return *table.entries[static_cast<size_t>(highlighted)];
    }
};

// Copes with a half-opened list, since open_list also calls it when the view or the window could
// not be made. The window goes before the view attached to it, and the table last.
void close_list(ListScreen* list) {
    if (list->window != nullptr) {
        win_hide(list->window);
        win_destroy(&list->window);
    }
    if (list->view != nullptr) vscr_destroy(&list->view);
    directory_release(&list->table);
}

bool fill_view(ListScreen* list) {
    if (vscr_create(&list->view, VIEW_WIDTH, list->count() + VIEW_EXTRA_ROWS) < 0) {
        file_manager_wait(FILE_NO_MEMORY_MESSAGE, true);
        sound_error_beep();
        return false;
    }
    VirtualScreen* vs = list->view;
    // The view keeps a pointer into the ListScreen, so the ListScreen has to outlive the view.
    vs->tty = &list->tty;
    vscr_fill(vs, &list->view_colours, BLACK, BRIGHTWHITE, ' ');
    // The entries are printed in table order from the top, so view row n holds entry n.
    // scroll_to_top_row depends on this when it takes a view row as a table index.
    for (const DirEntry* entry : list->table.entries)
        vscr_tty_printf(vs, line_colour(*entry), BRIGHTWHITE, "%s", directory_list_line(*entry).c_str());
    const DirectoryTable& t = list->table;
    if (t.files + t.directories > 0)
        vscr_tty_printf(vs, BLACK, BRIGHTWHITE, "\n %u Files, %lu Total Bytes, %u Sub-directories.\n", t.files,
                        static_cast<unsigned long>(t.total_bytes), t.directories);
    return true;
}

bool open_window(ListScreen* list) {
    list->window = file_window_create(LIST_WIDTH, LIST_HEIGHT, &list->look, BRIGHTWHITE, BRIGHTWHITE);
    if (list->window == nullptr) return false;
    Window* w = list->window;
    // The precisions cut the filter to 28 characters and the sort word to 9, so that a long filter
    // cannot push the title past the frame.
    win_printf(w, 2, 0, BLACK, BRIGHTWHITE, "\xB4 %-.28s \xB3 Sorted by %-.9s\xC3", directory_filter.c_str(),
               SORT_WORDS[list->order]);
    win_clear(w, nullptr, BRIGHTWHITE, BRIGHTWHITE, FULL_BLOCK);
    win_puts(w, -1, LIST_BOTTOM_FRAME_ROW, BLACK, BRIGHTWHITE, "\xB4 <ALT-H> = HELP \xB3 <ALT-S> = Select Sort \xC3");
    win_show(w, -1, LIST_ROW, 1);
    vscr_attach(w, list->view, 0, 0);
    return true;
}

// Reads the filter and puts up the list; false when the file
// manager ends (nothing read, or no memory, after telling the user).
bool open_list(ListScreen* list) {
    message_show("Reading ... Please wait");
    read_directory({sort_option(list->order), directory_filter}, false, &list->table);
    // Nothing but the table exists at this point, so releasing it is the whole clean-up. The check
    // also guarantees the entry that drawing the bar below needs.
    if (list->count() == 0) {
        message_show("No file(s) or sub-directory(s) found.... Press any key");
        sound_error_beep();
        key_get();
        message_show(" ");
        directory_release(&list->table);
        return false;
    }
    message_show(" ");
    if (!fill_view(list) || !open_window(list)) {
        close_list(list);
        return false;
    }
    list->highlighted = 0;
    list->bar_row = 1;
    list->pages = 0;
    draw_line(list->window, list->bar_row, list->current(), true);
    return true;
}

// The bar to row 1 on the view's new top row after a scroll of n lines.
void scroll_to_top_row(ListScreen* list, int n) {
    // win_scroll's result is used as the index of the entry now at the top. The old bar is not
    // redrawn here, unlike in move_bar.
    list->highlighted = win_scroll(list->window, n, -1, -1);
    list->bar_row = 1;
    draw_line(list->window, list->bar_row, list->current(), true);
}

void move_bar(ListScreen* list, int step) {
    // The old line must be redrawn before the two positions change, because both the row and the
    // entry are taken from them.
    draw_line(list->window, list->bar_row, list->current(), false);
    list->bar_row += step;
    list->highlighted += step;
    draw_line(list->window, list->bar_row, list->current(), true);
}

void key_down(ListScreen* list) {
    // From the last row the list turns a whole page instead of one line: with 30 entries and the
    // bar on index 11, the scroll of 12 brings index 12 to row 1, which is the next entry.
    if (list->bar_row == LIST_LINES && list->highlighted < list->count()) {
        scroll_to_top_row(list, LIST_LINES);
        ++list->pages;
    } else if (list->highlighted == list->count() - 1) {
        sound_error_beep();
    } else {
        move_bar(list, 1);
    }
}

void key_up(ListScreen* list) {
    // On row 1 the page count separates the top of the list, which beeps, from a later page, which
    // scrolls back twelve lines and puts the bar on row 1.
    if (list->bar_row == 1 && list->pages == 0) {
        sound_error_beep();
    } else if (list->bar_row <= 2 && list->pages != 0) {
        scroll_to_top_row(list, -LIST_LINES);
        --list->pages;
    } else if (list->highlighted == 0) {
        sound_error_beep();
    } else {
        move_bar(list, -1);
    }
}

void key_page_down(ListScreen* list) {
    // The limit includes the view's extra rows, so that the summary can be reached. With 20
    // entries it is 24: index 12 still scrolls (12 + 12), index 13 beeps.
    if (list->highlighted + LIST_LINES <= list->count() + VIEW_EXTRA_ROWS) {
        scroll_to_top_row(list, LIST_LINES);
        ++list->pages;
    } else {
        sound_error_beep();
    }
}

void key_page_up(ListScreen* list) {
    if (list->pages == 0) {
        sound_click();
    } else {
        scroll_to_top_row(list, -LIST_LINES);
        --list->pages;
    }
}

void key_home(ListScreen* list) {
    // The index is always below the entry count, so this distance is more than enough to reach the
    // top from anywhere. It relies on win_scroll stopping at the first row and returning it.
    scroll_to_top_row(list, -list->count());
    list->pages = 0;
}

void key_end(ListScreen* list) {
    // Counts the highlighted entry itself. With 30 entries and the bar on index 5 it is 25, more
    // than a page, so the view is asked to scroll 25 lines and pages becomes 30 / 12 = 2.
    const int below = list->count() - list->highlighted;
    if (below > LIST_LINES) {
        scroll_to_top_row(list, below);
        list->pages = list->count() / LIST_LINES;
    } else {
        sound_error_beep();
    }
}

enum class Next { STAY, REBUILD, END };

// An operation returning true asks for the list to be read again. The table is not released here
// but in file_manager afterwards, so the entry passed to an operation stays valid until it
// returns. F8 and F10 keep the list as it was read.
Next run_key(ListScreen* list, int key) {
    switch (key) {
    case K_DOWN: key_down(list); break;
    case K_UP: key_up(list); break;
    case K_PGDN: key_page_down(list); break;
    case K_PGUP: key_page_up(list); break;
    case K_HOME: key_home(list); break;
    case K_END: key_end(list); break;
    case K_ALT_H: show_help(); break;
    case K_ALT_S: {
        const int order = choose_sort_order();
        if (order < 0) return Next::END;
        list->order = static_cast<SortOrder>(order);
        return Next::REBUILD;
    }
    case K_F1: return delete_entry(list->current()) ? Next::REBUILD : Next::STAY;
    case K_F2: return copy_or_move_entry(list->current(), COPY_MODE_COPY) ? Next::REBUILD : Next::STAY;
    case K_F3: return copy_or_move_entry(list->current(), COPY_MODE_MOVE) ? Next::REBUILD : Next::STAY;
    case K_ENTER: return enter_directory(list->current()) ? Next::REBUILD : Next::STAY;
    case K_F10: run_program(list->current()); break;
    case K_F8: file_manager_dos_shell(); break;
    case K_ESC: return Next::END;
    default: sound_error_beep(); break;
    }
    return Next::STAY;
}

}  // namespace

int choose_sort_order() {
    static MenuColours colours;
    static FrameDef frame;
    static ShadowDef shadow;
    static MenuDef def;
    // The definition holds pointers to the other three, so all are static and are filled in afresh
    // on each call.
    colours = MenuColours{{LIGHTCYAN, BLUE}, BRIGHTWHITE, BLACK, BRIGHTWHITE};
    frame = FrameDef{BLACK, BRIGHTWHITE, 's', 's'};
    shadow = ShadowDef{3, BLACK, FULL_BLOCK};
    def = MenuDef{};
    def.colours = &colours;
    def.frame = &frame;
    def.shadow = &shadow;
    def.keys = &SORT_MENU_KEYS;
    def.title_fg = BLACK;
    def.title_bg = BRIGHTWHITE;
    def.title = "\xB4 Sort Selection \xC3";
    def.items = SORT_ITEMS;
    def.hot_positions = SORT_HOT;
    Window* menu = nullptr;
    if (menu_create(&menu, &def, nullptr, 0, 0) < 0) {
        message_show("Out of memory ... Press any key");
        key_get();
        sound_error_beep();
        message_show("Out of memory ... Press any key");
        return -1;
    }
    win_show(menu, SORT_MENU_COL, SORT_MENU_ROW, 1);
    const int item = menu_run(menu);
    win_hide(menu);
    win_destroy(&menu);
    return item;
}

void show_help() {
    static FileWindowLook look;
    Window* w = file_window_create(HELP_WIDTH, HELP_HEIGHT, &look, LIGHTCYAN, CYAN);
    // The user has already been told by file_window_create, so the list simply carries on.
    if (w == nullptr) return;
    struct Text {
        int col, row;
        int fg;
        const char* text;
    };
    const Text texts[] = {
        {-1, 0, BLACK, "\xB4 HELP \xC3"},
        {-1, 2, BLACK, "---- Place cursor bar on selected Item and ..."},
        {3, 3, BRIGHTWHITE, "<F1>    Will DELETE selected item"},
        {3, 4, BRIGHTWHITE, "<F2>    Will COPY item to DESTINATION"},
        {3, 5, BRIGHTWHITE, "<F3>    Will MOVE selected item to DESTINATION"},
        {3, 6, BRIGHTWHITE, "<ENTER> Will change to selected <DIR>"},
        {-1, 7, BLUE, "------ Other Functions ------"},
        {3, 8, BRIGHTWHITE, "<F8>    Run 'DOS' Shell"},
        {3, 9, BRIGHTWHITE, "<F10>   Execute (Run) Selected Program"},
        {3, 10, BRIGHTWHITE, "<ALT-S> Select New Sorting method"},
        {-1, 11, BLUE, "------ CURSOR CTRL ------"},
        {3, 12, BRIGHTWHITE, "<\x18>/<\x19>       Cursor Bar UP/DN"},
        {3, 13, BRIGHTWHITE, "<PgUP>/<PgDN> Next Page/Previous Page"},
        {3, 14, BRIGHTWHITE, "<HOME>        First Page"},
        {3, 15, BRIGHTWHITE, "<END>         Last Page"},
    };
    // Row 0 lies on the frame and therefore takes the frame's background instead of the client's.
    for (const Text& t : texts) win_puts(w, t.col, t.row, t.fg, t.row == 0 ? LIGHTCYAN : CYAN, t.text);
    win_show(w, -1, HELP_ROW, 1);
    key_get();
    win_hide(w);
    win_destroy(&w);
}

void file_manager() {
    ListScreen list;
    // Reached from cataloguing the bar is hidden already, and stays so.
    const bool bar_shown = bottom_bar_window != nullptr && bottom_bar_window->level != 0;
    bottom_bar_hide();
    const int order = choose_sort_order();
    list.order = order < 0 ? SORT_NAME : static_cast<SortOrder>(order);
    // When no order was chosen the test stops before open_list, so nothing has been opened and
    // nothing needs closing.
    for (bool going = order >= 0 && open_list(&list); going;) {
        const Next next = run_key(&list, key_get());
        if (next == Next::STAY) continue;
        // Closing comes before both outcomes, the end and the rebuild. A failed open_list has
        // cleaned up after itself, so the loop may end without another close.
        close_list(&list);
        going = next == Next::REBUILD && open_list(&list);
    }
    if (bar_shown) bottom_bar_show();
}
