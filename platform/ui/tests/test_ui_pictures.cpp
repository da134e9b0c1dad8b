// The toolbar pictures: each a 16 x 16 picture of its own, none blank.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/ui/ui_pictures.h"

namespace {

// Draws every toolbar picture without a screen and checks that each is 16 by 16 pixels, not blank
// and unlike those drawn before it. The global environment creates the QGuiApplication before the
// first test and removes it after the last. Pictures made of letters need an installed font, so
// without one just their size is checked.
bool blank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

// The pictures that are letters need a font.
bool letters(int picture) {
    switch (picture) {
        case UI_PICTURE_SCALE_FIT:
        case UI_PICTURE_SCALE_WIDTH:
        case UI_PICTURE_SCALE_HEIGHT:
        case UI_PICTURE_SCALE_100:
            return true;
        default:
            return false;
    }
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QGuiApplication keeps references to argc and argv, so they are members that live as long as
    // app_.
    int argc_ = 1;
    char name_[24] = "platform_ui_pictures";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

::testing::Environment* const gui_environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

TEST(UiPictures, EachPictureIsDrawnAndDiffersFromTheOthers) {
    const bool fonts = !QFontDatabase::families().isEmpty();
    if (!fonts) std::printf("no font installed: the pictures that are letters are not checked\n");
    std::vector<QImage> images;
    for (int i = UI_PICTURE_NONE + 1; i < UI_PICTURE_COUNT; ++i) {
        const QImage image = ui_button_image(static_cast<ui_picture>(i));
        ASSERT_EQ(image.size(), QSize(16, 16)) << i;
        if (letters(i) && !fonts) continue;
        EXPECT_FALSE(blank(image)) << i;
        // Comparing with the pictures before it is enough to cover each pair once.
        for (std::size_t k = 0; k < images.size(); ++k) EXPECT_NE(image, images[k]) << i << " " << k + 1;
        images.push_back(image);
    }
    for (int outside : {static_cast<int>(UI_PICTURE_NONE), static_cast<int>(UI_PICTURE_COUNT), -1, 1000})
        EXPECT_TRUE(blank(ui_button_image(static_cast<ui_picture>(outside)))) << outside;
    const QIcon icon = ui_button_icon(UI_PICTURE_OPEN);
    // The icon's pixmap may come back in another pixel format, and QImage counts images of
    // different formats as unequal.
    EXPECT_EQ(icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              ui_button_image(UI_PICTURE_OPEN));
}
