#include "datasheets/ResourceInfoFixture.h"

#include "support/LogCapture.h"

namespace {

TEST_F(ResourceInfoTest, SensorIconPrefersIcoThenPngElseSvg)
{
    const ZHWResourceInfo& info = Load();
    const QString base = ImagesFolder() + QStringLiteral("Icon12");
    EXPECT_EQ(info.GetSensorIconPath(5001), base + QStringLiteral(".svg"));
    Write(base + QStringLiteral(".svg"), "<svg/>");
    EXPECT_EQ(info.GetSensorIconPath(5001), base + QStringLiteral(".svg"));
    Write(base + QStringLiteral(".png"), "png");
    EXPECT_EQ(info.GetSensorIconPath(5001), base + QStringLiteral(".png"));
    Write(base + QStringLiteral(".ico"), "ico");
    EXPECT_EQ(info.GetSensorIconPath(5001), base + QStringLiteral(".ico"));
    EXPECT_EQ(info.GetSensorIconPath(9999), QString());
    EXPECT_EQ(info.GetSensorIconPath(5003), QString());
}

TEST_F(ResourceInfoTest, SecondIconAndKindIconsFollowTheirNumbers)
{
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetSensorSecondIconPath(5002), ImagesFolder() + QStringLiteral("Icon1005.ico"));
    EXPECT_EQ(info.GetSensorSecondIconPath(5004), ImagesFolder() + QStringLiteral("Icon2147484647.ico"));
    EXPECT_EQ(info.GetSensorSecondIconPath(9999), QString());
    const struct
    {
        int32_t kind;
        const char* adt;
        const char* odt;
    } cases[] = {
        {2, "IconADT2.png", ""}, {3, "IconADT3.png", ""},   {4, "", ""},  {5, "IconADT5.png", ""},
        {7, "", "IconODT7.png"}, {12, "", "IconODT12.png"}, {-1, "", ""},
    };
    for (const auto& c : cases) {
        const QString adt = QString::fromLatin1(c.adt);
        const QString odt = QString::fromLatin1(c.odt);
        EXPECT_EQ(info.GetADTIconPath(c.kind), adt.isEmpty() ? QString() : ImagesFolder() + adt) << c.kind;
        EXPECT_EQ(info.GetODTIconPath(c.kind), odt.isEmpty() ? QString() : ImagesFolder() + odt) << c.kind;
    }
}

TEST_F(ResourceInfoTest, InterfacePictureByModeAndDatasheet)
{
    const ZHWResourceInfo& info = Load();
    EXPECT_EQ(info.GetInterfacePicturePath(7, 1), ImagesFolder() + QStringLiteral("Icon7r.png"));
    EXPECT_EQ(info.GetInterfacePicturePath(1029, 1), ImagesFolder() + QStringLiteral("Icon1029r.png"));
    EXPECT_EQ(info.GetInterfacePicturePath(7, 0), ImagesFolder() + QStringLiteral("x.png"));
    EXPECT_EQ(info.GetInterfacePicturePath(9, 0), QString());
    // An empty name is still a name: the folder alone.
    EXPECT_EQ(info.GetInterfacePicturePath(32, 0), ImagesFolder());
    EXPECT_EQ(info.GetInterfacePicturePath(1029, 2), QString());
}

TEST_F(ResourceInfoTest, InterfaceImageInfoKeepsWellFormedChannelAreas)
{
    const ZHWResourceInfo& info = Load();
    InterfaceImageInfo image;
    ASSERT_TRUE(info.GetInterfaceImageInfo(7, image));
    EXPECT_EQ(image.mInterfaceId, 7);
    EXPECT_EQ(image.mImagePath, ImagesFolder() + QStringLiteral("link.png"));
    ASSERT_EQ(image.mChannelHitRects.size(), 3);
    EXPECT_EQ(image.mChannelHitRects[0].mRect, QRect(10, 20, 30, 40));
    EXPECT_EQ(image.mChannelHitRects[0].mChannelId, 1);
    EXPECT_EQ(image.mChannelHitRects[1].mRect, QRect(10, 0, 30, 40));
    EXPECT_EQ(image.mChannelHitRects[1].mChannelId, 4);
    EXPECT_EQ(image.mChannelHitRects[2].mRect, QRect(0, 1, 2, 3));
    EXPECT_EQ(image.mChannelHitRects[2].mChannelId, 0);

    InterfaceImageInfo none;
    none.mImagePath = QStringLiteral("kept");
    EXPECT_FALSE(info.GetInterfaceImageInfo(1029, none));
    EXPECT_EQ(none.mInterfaceId, 1029);
    EXPECT_EQ(none.mImagePath, QStringLiteral("kept"));

    InterfaceImageInfo bare;
    ASSERT_TRUE(info.GetInterfaceImageInfo(9, bare));
    EXPECT_EQ(bare.mImagePath, ImagesFolder());
}

TEST_F(ResourceInfoTest, PictureNamesThatLeaveTheImagesFolderAreRefused)
{
    const ZHWResourceInfo& info = Load();
    LogCapture log;
    for (int32_t type : {30, 31}) {
        EXPECT_EQ(info.GetInterfacePicturePath(type, 0), QString()) << type;
        InterfaceImageInfo image;
        ASSERT_TRUE(info.GetInterfaceImageInfo(type, image));
        EXPECT_EQ(image.mImagePath, ImagesFolder()) << type;
    }
    EXPECT_EQ(log.Count(QStringLiteral("refused")), 4);
}

} // namespace
