// The HTTP helpers against the real file service on loopback.
#include "util/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/http_service.h"
#include "tests/util/test_support.h"

namespace util {
namespace {

using palvo_test::HttpService;
using util_test::TempDir;
using util_test::WriteFile;

// Binary mode keeps every byte as stored. A file that can't be opened reads as an empty string, so
// a missing file shows up as a failed comparison, not as an exception.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fills byte i with the low 8 bits of i * 131 + i / 7: byte 1 is 131, byte 7 is 918 & 0xFF = 150.
// Without the i / 7 term the data would repeat every 256 bytes. With it the period is 1792, which
// does not divide 512 KB, so a piece sent twice or out of order changes the content.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return s;
}

// Counts the direct entries, folders included, and does not descend. The iterator throws if the
// folder itself is missing.
int FilesIn(const std::string& dir) {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
    return n;
}

TEST(UploadObject, EncodesValuesAndAddsTheCrowdOnlyForCrowdPortraits) {
    // Both uploads pass a crowd id, but it reaches the query only for the crowd portrait name. The
    // key holds the characters that base64 adds to letters and digits, which have their own
    // meaning in a query unless they are escaped.
    EXPECT_EQ(UploadObject("palvoinlineimgupload", "123456", "ab+/=", "777"),
              "palvoinlineimgupload?user_id=123456&key=ab%2B%2F%3D&ver=1.56");
    EXPECT_EQ(UploadObject("palvoportraituploadcrowd", "123456", "k", "777"),
              "palvoportraituploadcrowd?user_id=123456&key=k&ver=1.56&crowd_id=777");
    // A space becomes %20, not a plus sign, and the four unreserved marks stay as they are.
    EXPECT_EQ(UrlEncode("a b&c=d~._-"), "a%20b%26c%3Dd~._-");
}

class HttpTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test talks to a service that did
    // not start. Only the host is set; the rest of the connection keeps its defaults.
    void SetUp() override {
        ASSERT_TRUE(svc.ready());
        conn.host = svc.filesHost();
    }
    // gtest builds a new fixture for each test, and the exact counts of stored files below depend
    // on that.
    HttpService svc;
    HttpConnection conn;
    TempDir dir;
};

// A body larger than the 512 KB piece arrives intact, with progress up to its size.
TEST_F(HttpTest, UploadSendsTheWholeFileWithProgressAndIsAccepted) {
    // 1300000 is two full pieces of 524288 bytes plus 251424, so both the full pieces and a short
    // last one are covered.
    std::string body = Pattern(1300000);
    std::string path = dir.path() + "/img.jpg";
    WriteFile(path, body);
    uint64_t last = 0, total = 0;
    HttpOptions o;
    // Progress may repeat a value but must not go back. Returning true lets the transfer go on.
    o.progress = [&](uint64_t done, uint64_t all) {
        EXPECT_GE(done, last);
        last = done;
        total = all;
        return true;
    };
    int flag = 0;
    // Starts at a failure value, so the Ok expected below must have been written by the call.
    HttpError err = HttpError::Transfer;
    EXPECT_EQ(UploadFileByPost(conn, &flag, "palvoinlineimgupload", "123456", svc.NextKey(), body.size(), path, "",
                               o, &err),
              1);
    EXPECT_EQ(err, HttpError::Ok);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(last, body.size());
    EXPECT_EQ(total, body.size());
    std::string album = svc.root() + "/album";
    // Has to be an ASSERT: the next line dereferences the first directory entry, which is not
    // valid for an empty folder.
    ASSERT_EQ(FilesIn(album), 1);
    EXPECT_EQ(ReadAll(std::filesystem::directory_iterator(album)->path()), body);
}

// What the service answers decides the result: the marker, an error text, a refusal by status.
TEST_F(HttpTest, RefusedUploadsReturnZero) {
    std::string path = dir.path() + "/img.jpg";
    WriteFile(path, "jpeg");
    // With a limit of 0 the very next album upload is refused, so no earlier uploads are needed to
    // fill it.
    ASSERT_TRUE(svc.Command("album_limit 0"));
    int flag = 0;
    EXPECT_EQ(UploadFileByPost(conn, &flag, "palvoinlineimgupload", "123456", svc.NextKey(), 4, path, ""), 0);
    EXPECT_EQ(flag, 1) << "the album-full marker";

    // The previous upload left the flag at 1. Clearing it lets the next check show that an
    // ordinary error text does not raise it.
    flag = 0;
    HttpError err = HttpError::Transfer;
    // The return value and the error say different things. Here the exchange itself worked, so the
    // error is Ok, yet the service turned the key down, so the result is 0.
    EXPECT_EQ(UploadFileByPost(conn, &flag, "palvoportraitupload", "123456", "bad key", 4, path, "", {}, &err), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(err, HttpError::Ok) << "a reply the service gave";

    // Too large for a portrait: the service answers 413 and closes without reading the
    // body, so the client sees the status or the broken send, depending on timing.
    std::string big = dir.path() + "/big.jpg";
    // 2097153 bytes, one more than 2 MiB.
    WriteFile(big, Pattern((2 << 20) + 1));
    EXPECT_EQ(UploadFileByPost(conn, &flag, "palvoportraitupload", "123456", svc.NextKey(), (2 << 20) + 1, big, "",
                               {}, &err),
              0);
    EXPECT_TRUE(err == HttpError::Status || err == HttpError::Transfer) << to_string(err);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(FilesIn(svc.root() + "/portraits/0"), 0);
}

TEST_F(HttpTest, UploadFailuresAreReportedAndNeverSendAShortBody) {
    std::string path = dir.path() + "/img.jpg";
    WriteFile(path, Pattern(3000000));
    // Each row makes the upload fail at a different step: during the send, at the connect, at
    // opening the file, and at comparing its size of 3000000 with the announced 2999999.
    struct Case {
        const char* what;
        std::string host;
        std::string file;
        uint64_t size;
        HttpError want;
    } cases[] = {
        {"connection dropped half-way", "127.0.0.1:" + std::to_string(svc.dropPort()), path, 3000000,
         HttpError::Transfer},
        {"nobody listening", "127.0.0.1:1", path, 3000000, HttpError::Connect},
        {"missing file", svc.filesHost(), dir.path() + "/none.jpg", 10, HttpError::File},
        {"announced size is not the file's", svc.filesHost(), path, 2999999, HttpError::File},
    };
    for (const Case& c : cases) {
        HttpConnection to{"http", c.host};
        int flag = 0;
        // Starts at Ok, so each row proves that the failure was reported.
        HttpError err = HttpError::Ok;
        EXPECT_EQ(UploadFileByPost(to, &flag, "palvoinlineimgupload", "123456", svc.NextKey(), c.size, c.file, "", {},
                                   &err),
                  0)
            << c.what;
        EXPECT_EQ(err, c.want) << c.what;
        EXPECT_EQ(flag, 0) << c.what;
    }
    EXPECT_EQ(FilesIn(svc.root() + "/album"), 0);
}

TEST_F(HttpTest, UploadCancelledByProgressStops) {
    std::string path = dir.path() + "/img.jpg";
    WriteFile(path, Pattern(3000000));
    HttpOptions o;
    // True only while nothing has been sent. The first call that reports any progress returns
    // false, which must end the upload as Cancelled and not as Transfer.
    o.progress = [](uint64_t done, uint64_t) { return done == 0; };
    HttpError err = HttpError::Ok;
    int flag = 0;
    EXPECT_EQ(UploadFileByPost(conn, &flag, "palvoinlineimgupload", "123456", svc.NextKey(), 3000000, path, "", o,
                               &err),
              0);
    EXPECT_EQ(err, HttpError::Cancelled);
}

// The target changes only on a complete 200 reply with a body; no partial file stays behind.
TEST_F(HttpTest, DownloadReplacesTheTargetOnlyOnACompleteReply) {
    std::string portrait = Pattern(5000);
    std::string up = dir.path() + "/me.jpg";
    WriteFile(up, portrait);
    // The download needs a stored portrait, so one is uploaded first. The null flag pointer shows
    // that a caller may leave out the album-full marker.
    ASSERT_EQ(UploadFileByPost(conn, nullptr, "palvoportraitupload", "123456", svc.NextKey(), portrait.size(), up, ""),
              1);
    std::string name;
    // The name under which the portrait is stored is not returned by the upload, so it is read
    // from the service's folder.
    for (auto& e : std::filesystem::directory_iterator(svc.root() + "/portraits/0")) name = e.path().filename();
    ASSERT_FALSE(name.empty());

    std::string target = dir.path() + "/portrait.jpg";
    // Known old content, which each failed download below must leave in place.
    WriteFile(target, "old");
    std::string base = "http://" + svc.filesHost() + "/palvoportraitfiledownload?type=0&file=";
    std::string empty = dir.path() + "/empty";
    WriteFile(empty, "");
    ASSERT_TRUE(svc.Command("release " + empty));
    struct Case {
        const char* what;
        std::string url;
        HttpError want;
    } failing[] = {
        {"404", base + "123456.nothing", HttpError::Status},
        {"empty 200 body", "http://" + svc.filesHost() + "/releasedownload.php?palvo", HttpError::EmptyBody},
        {"cut off", "http://127.0.0.1:" + std::to_string(svc.dropPort()) + "/x", HttpError::Transfer},
        {"no server", "http://127.0.0.1:1/x", HttpError::Connect},
    };
    for (const Case& c : failing) {
        auto r = DownloadToFile(c.url, target);
        EXPECT_EQ(r.error(), c.want) << c.what;
        EXPECT_EQ(ReadAll(target), "old") << c.what;
    }
    // A limit of 100 bytes against a portrait of 5000: the reply is otherwise good, so only the
    // limit can refuse it.
    auto limited = DownloadToFile(base + UrlEncode(name), target, {}, 100);
    EXPECT_EQ(limited.error(), HttpError::TooLarge);
    EXPECT_EQ(ReadAll(target), "old");

    uint64_t seen = 0;
    HttpOptions o;
    o.progress = [&](uint64_t done, uint64_t) {
        seen = done;
        return true;
    };
    ASSERT_TRUE(DownloadToFile(base + UrlEncode(name), target, o).ok());
    EXPECT_EQ(ReadAll(target), portrait);
    EXPECT_EQ(seen, portrait.size());
    // The three are me.jpg, portrait.jpg and empty. A leftover from one of the failed downloads
    // would raise the count.
    EXPECT_EQ(FilesIn(dir.path()), 3) << "no temporary files left";
}

TEST(GetFolderSize, AddsSixtyFourBitSizesAndStopsWhenAsked) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/a/b");
    std::filesystem::create_directories(dir.path() + "/empty");
    WriteFile(dir.path() + "/one", std::string(10, 'x'));
    WriteFile(dir.path() + "/a/two", std::string(20, 'x'));
    WriteFile(dir.path() + "/a/b/three", std::string(30, 'x'));
    // A sparse file past 4 GB must not wrap.
    {
        std::ofstream big(dir.path() + "/a/big", std::ios::binary);
        // Seeking to the last offset and writing one byte gives a size of exactly 5 GiB without
        // writing the data before it.
        big.seekp((5LL << 30) - 1);
        big.put('x');
    }
    // A link out of the tree is not followed.
    std::filesystem::create_directory_symlink("/usr", dir.path() + "/a/link");
    int count = 0;
    int64_t total = 0;
    GetFolderSize(dir.path(), &count, &total);
    // The four files are one, two, three and big; folders and the link are not counted. The small
    // ones add 10 + 20 + 30 = 60 bytes.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(total, 60 + (5LL << 30));

    count = 0, total = 0;
    GetFolderSize(dir.path() + "/empty", &count, &total);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(total, 0);

    int steps = 0;
    // The callback returns false once and then true, which asks for a stop. Each of the three
    // nested levels may ask once more while the walk unwinds, hence the bound of 3.
    GetFolderSize(dir.path(), &count, &total, [&] { return ++steps > 1; });
    EXPECT_LE(steps, 3) << "one finder step per level at most";
}

}  // namespace
}  // namespace util
