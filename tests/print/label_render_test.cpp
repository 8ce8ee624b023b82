// Labels printed onto pages: a 3.5-inch label job rendered to PNG lands its
// wide, condensed and bold text where the printer would put it, and the
// same job as a PDF reads back, text in order.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "platform/host/page_render.h"
#include "platform/host/platform.h"
#include "platform/host/printer.h"

#include "db/database.h"

#include "screens/catalog.h"

#include "print/labels.h"
#include "print/output.h"
#include "print/printer_codes.h"

#include "tests/support/catalog_records.h"
#include "tests/support/temp_dir.h"

namespace {

using S = std::string;
constexpr double PX = PNG_DOTS_PER_INCH / 72.0;  // pixels per point
constexpr double MARGIN = PAGE_MARGIN_PT;
constexpr double CONDENSED = 72.0 / 17.14, WIDE_CONDENSED = 2 * CONDENSED;

struct Ink {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    long dots = 0;
};

// The dark pixels of a PNG between two heights (points).
Ink ink(const S& path, double from_pt, double to_pt) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << path;
    Ink found;
    const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int y = std::max(0, static_cast<int>(from_pt * PX)); y < std::min(height, static_cast<int>(to_pt * PX)); ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            if ((pixel & 0xFF) >= 128) continue;  // light
            found.left = std::min(found.left, x), found.right = std::max(found.right, x);
            found.top = std::min(found.top, y), found.bottom = std::max(found.bottom, y);
            ++found.dots;
        }
    }
    cairo_surface_destroy(image);
    return found;
}

S png_size(const S& path) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    const S size = std::to_string(cairo_image_surface_get_width(image)) + "x" +
                   std::to_string(cairo_image_surface_get_height(image));
    cairo_surface_destroy(image);
    return size;
}

class LabelRenderTest : public ::testing::Test {
protected:
    TempDir folder;
    void use(const S& destination) {
        PlatformSettings settings;
        settings.drive_root[2] = folder.path;
        std::string error;
        ASSERT_TRUE(printer_parse_destination(destination, &settings.printer, &error)) << error;
        platform_use_settings(settings);
    }
    // A 3.5-inch label of a diskette with a 15-character title, on printer 0.
    void print_label() {
        ASSERT_EQ(db_init(22, 512), 1);
        std::vector<CatalogValues> records = {catalog_header("7", "2", "D", "Fifteen chars!!")};
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "GAMES", "README.TXT"})
            records.push_back(catalog_file("7", "2", name, S(name) == "GAMES" ? "D" : "F"));
        catalog_write(records);
        ASSERT_EQ(catalog_open("C:\\zorbel"), 0);
        load_printer_codes(0, 1);
        catalog_clear_record();
        std::strcpy(catalog_fields[FIELD_DISKNO], "7");
        std::strcpy(catalog_fields[FIELD_DISKTRAY], "2");
        std::strcpy(catalog_fields[FIELD_HEADER], "H");
        ASSERT_EQ(ix_find(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1).list().data()), DB_FOUND);
        print_diskette_label(catalog_db.db, catalog_db.index[IDEX1], catalog_key_list(IDEX1));
        EXPECT_EQ(printer_job_end(), PRINTER_READY);
        catalog_close();
        db_shutdown();
    }
    void TearDown() override { platform_use_settings(PlatformSettings{}); }
};

TEST_F(LabelRenderTest, Png_LetterPage_WideTitleCondensedBody) {
    use("png:" + folder.path + "/label.png");
    print_label();
    ASSERT_TRUE(folder.exists("label-1-1.png"));
    EXPECT_FALSE(folder.exists("label-1-2.png"));
    EXPECT_EQ(png_size(folder.path + "/label-1-1.png"), "1275x1650");  // 8.5 x 11 inch at 150 dpi
    const S page = folder.path + "/label-1-1.png";
    // The title line: wide condensed, underlined across its 22 characters.
    const Ink title = ink(page, MARGIN, MARGIN + 12);
    EXPECT_NEAR(title.left, MARGIN * PX, 2);
    EXPECT_NEAR(title.right, (MARGIN + 22 * WIDE_CONDENSED) * PX, 3);
    // Its letters alone (above the underline) start after 4 wide blanks.
    const Ink letters = ink(page, MARGIN, MARGIN + 10);
    // (within the first letter's cell: the glyph has a side bearing)
    EXPECT_GE(letters.left, (MARGIN + 4 * WIDE_CONDENSED) * PX - 1);
    EXPECT_LT(letters.left, (MARGIN + 4.5 * WIDE_CONDENSED) * PX);
    // "7   <-DISK #       05/03/90       TRAY #->  2": 45 condensed characters
    // in superscript, on the line below at 1/6 inch.
    const Ink disk = ink(page, MARGIN + 12, MARGIN + 17);
    EXPECT_NEAR(disk.left, MARGIN * PX, 3);
    EXPECT_NEAR(disk.right, (MARGIN + 45 * CONDENSED) * PX, 5);
    EXPECT_LT(disk.bottom - disk.top, 8 * PX);
    // Nothing printed at normal width past the condensed column.
    EXPECT_EQ(ink(page, MARGIN + 12, 11 * 72).right <= (MARGIN + 46 * CONDENSED) * PX, true);
    // A second job gets the next number.
    print_label();
    EXPECT_TRUE(folder.exists("label-2-1.png"));
}

TEST_F(LabelRenderTest, Png_BoldDarkerThanNormal_SameWidth) {
    load_printer_codes(0, 0);
    const S job = S("\x1B@\0MMMMMMMMMM\0\r\n\x1BG\0MMMMMMMMMM\0\x1BH\0\r\n", 30);
    std::vector<S> pages;
    ASSERT_TRUE(page_render_png(job, &pages));
    ASSERT_EQ(pages.size(), 1u);
    folder.write_file("b.png", pages[0]);
    const Ink normal = ink(folder.path + "/b.png", MARGIN, MARGIN + 12);
    const Ink bold = ink(folder.path + "/b.png", MARGIN + 12, MARGIN + 24);
    EXPECT_GT(bold.dots, normal.dots * 12 / 10);
    EXPECT_NEAR(normal.right, (MARGIN + 10 * 7.2) * PX, 4);
    EXPECT_NEAR(bold.right, normal.right, 3);
}

TEST_F(LabelRenderTest, PageRender_FormFeedAndLongJobs_NewPages) {
    load_printer_codes(2, 0);
    S job = "A\r\n\fB\r\n";
    for (int i = 0; i < 70; ++i) job += "line\r\n";  // 66 lines of 1/6 inch fit a page less its margins
    std::vector<S> pages;
    ASSERT_TRUE(page_render_png(job, &pages));
    EXPECT_EQ(pages.size(), 3u);
}

TEST_F(LabelRenderTest, Pdf_ReadsBackInOrder) {
    use("pdf:" + folder.path + "/label.pdf");
    print_label();
    ASSERT_TRUE(folder.exists("label-1.pdf"));
    const S command = "pdftotext " + folder.path + "/label-1.pdf " + folder.path + "/label.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const S text = folder.read_file("label.txt");
    size_t at = 0;
    for (const char* piece :
         {"Fifteen chars!!", "<-DISK #", "05/03/90", "TRAY #->", "Cat: UTILITIES", "Sub:", "<VOL> VOL7", "DISK NO.",
          "CONTENTS", "AUTOEXEC.BAT", "CONFIG.SYS", "GAMES <DR>", "README.TXT"}) {
        const size_t found = text.find(piece, at);
        ASSERT_NE(found, S::npos) << piece << " after byte " << at << " of:\n" << text;
        at = found;
    }
}

TEST_F(LabelRenderTest, PdfToCommand_PipesTheDocument) {
    use("pdf|cat > " + folder.path + "/piped.pdf");
    print_label();
    ASSERT_TRUE(folder.exists("piped.pdf"));
    EXPECT_EQ(folder.read_file("piped.pdf").rfind("%PDF-", 0), 0u);
}

}  // namespace
