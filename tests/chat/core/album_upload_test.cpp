#include "chat/core/album_upload.h"

#include <gtest/gtest.h>

#include "platform/wm_messages.h"

namespace chat {
namespace {

TEST(AlbumUpload, ScalingRule) {
    struct Case {
        int w, h;
        int nMax;
        bool byWidth;
    } cases[] = {
        {1000, 400, 800, true},   // wide landscape: to 800 wide
        {801, 800, 800, true},
        {800, 400, 520, false},   // landscape not wider than 800 keeps its size (400 <= 520)
        {700, 600, 520, false},   // landscape within 800 but taller than 520: by height
        {600, 1000, 520, false},  // portrait: to 520 high
        {1200, 1200, 520, false}, // square is not landscape
        {300, 200, 520, false},   // small: kept (the height limit is not reached)
    };
    for (const Case& c : cases) {
        const AlbumShrink s = AlbumUploadShrink(c.w, c.h);
        EXPECT_EQ(s.nMax, c.nMax) << c.w << "x" << c.h;
        EXPECT_EQ(s.bByWidth, c.byWidth) << c.w << "x" << c.h;
    }
}

TEST(AlbumUpload, SmallPicturesAndResults) {
    EXPECT_TRUE(AlbumUploadAllowed(100, 100));
    EXPECT_FALSE(AlbumUploadAllowed(99, 1000));
    EXPECT_FALSE(AlbumUploadAllowed(1000, 99));
    EXPECT_EQ(AlbumUploadResultMessage(true, false), platform::WM_ALBUMUPLOADED);
    EXPECT_EQ(AlbumUploadResultMessage(false, true), platform::WM_ALBUMFULL);
    EXPECT_EQ(AlbumUploadResultMessage(false, false), platform::WM_ALBUMUPLOADFAILED);
}

}  // namespace
}  // namespace chat
