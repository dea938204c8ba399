// Release download, checks and hand-over against the file service, with
// packages signed at test time by a key made for the test (openssl).
#include "main/core/release_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/http_service.h"

namespace mainwnd {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

int Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A folder with a signing key of its own and packages made on request.
class Publisher {
public:
    Publisher() {
        std::string t = "/tmp/palvo_release_XXXXXX";
        dir = mkdtemp(t.data());
        keyPem = dir + "/key.pem";
        ok = Run("openssl genpkey -algorithm ed25519 -out " + keyPem) == 0 &&
             Run("openssl pkey -in " + keyPem + " -pubout -outform DER -out " + dir + "/pub.der") == 0;
        const std::string der = ReadAll(dir + "/pub.der");
        ok = ok && der.size() >= 32;
        if (ok) std::copy(der.end() - 32, der.end(), key.begin());
    }
    ~Publisher() { fs::remove_all(dir); }

    // A ZIP package holding the given entries (name, bytes), signed unless told not to.
    std::string Package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries,
                        bool sign = true) {
        const std::string path = dir + "/" + name;
        std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            Write(dir + "/entry" + std::to_string(i), entries[i].second);
            script += "z.write('" + dir + "/entry" + std::to_string(i) + "', '" + entries[i].first + "')\n";
        }
        script += "z.close()\n";
        Write(dir + "/zip.py", script);
        EXPECT_EQ(Run("python3 " + dir + "/zip.py " + path), 0);
        if (sign) { EXPECT_EQ(Sign(path, path + ".sig"), 0); }
        return path;
    }
    int Sign(const std::string& file, const std::string& sig) {
        return Run("openssl pkeyutl -sign -rawin -inkey " + keyPem + " -in " + file + " -out " + sig);
    }

    bool ok = false;
    std::string dir, keyPem;
    ReleaseKey key{};
};

class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(svc.ready());
        ASSERT_TRUE(pub.ok);
        package = pub.dir + "/temp-tarevo.bin";
    }
    ReleaseDownloadEnv Env(int64_t size) {
        ReleaseDownloadEnv env;
        env.domain = svc.filesHost();
        env.size = size;
        env.packagePath = package;
        env.cancel = &cancel;
        env.closing = [] { return false; };
        env.percent = [this](int p) { percents.push_back(p); };
        env.wait = [this] { ++waits; };
        return env;
    }
    palvo_test::HttpService svc;
    Publisher pub;
    std::string package;
    std::atomic<bool> cancel{false};
    std::vector<int> percents;
    int waits = 0;
};

// Bytes that do not compress, so the package is as large as its program.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::string Program(size_t n) {
    std::string s = "#!/bin/sh\necho new release\n";
    s.resize(n, '#');
    return s;
}

// The box shows the percents written rounded up: a package announced far
// larger than what comes shows 1 from its first block on, then 100 once
// complete.
TEST_F(ReleaseTest, ThePercentageIsRoundedUp) {
    const std::string served = pub.Package("release.zip", {{"tarevo", Program(300000)}});
    ASSERT_TRUE(svc.Command("release " + served));
    const int64_t size = static_cast<int64_t>(fs::file_size(served));

    EXPECT_EQ(DownloadNewRelease(Env(size * 200)), ReleaseDownloadEnd::Complete);
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.back(), 100);
    for (size_t i = 0; i + 1 < percents.size(); ++i) EXPECT_EQ(percents[i], 1) << i;
}

TEST_F(ReleaseTest, ASignedPackageIsDownloadedCheckedAndUnpacked) {
    const std::string served = pub.Package("release.zip", {{"tarevo", Program(300000)}});
    ASSERT_TRUE(svc.Command("release " + served));
    const int64_t size = static_cast<int64_t>(fs::file_size(served));

    EXPECT_EQ(DownloadNewRelease(Env(size)), ReleaseDownloadEnd::Complete);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100), 1);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(ReadAll(package), ReadAll(served));

    EXPECT_EQ(VerifyReleasePackage(package, size, pub.key), ReleaseCheck::Ok);
    // The program's own key did not sign it; a size off by one is refused first.
    EXPECT_EQ(VerifyReleasePackage(package, size, ReleasePublicKey()), ReleaseCheck::BadSignature);
    EXPECT_EQ(VerifyReleasePackage(package, size + 1, pub.key), ReleaseCheck::WrongSize);
    EXPECT_EQ(VerifyReleasePackage(package, 0, pub.key), ReleaseCheck::WrongSize);

    // Hand-over where the program is the user's own: replaced in place.
    const std::string exe = pub.dir + "/bin/tarevo";
    fs::create_directories(pub.dir + "/bin");
    Write(exe, "old program");
    EXPECT_EQ(HandOverToRelease(package, exe, pub.dir + "/kept"), HandOver::Replaced);
    EXPECT_EQ(ReadAll(exe), Program(300000));
    EXPECT_TRUE(fs::status(exe).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read |
                                                  fs::perms::others_exec));
    EXPECT_FALSE(fs::exists(pub.dir + "/bin/_tarevo"));

    // A program someone else owns (a system install) stays; the release is kept for the user.
    if (geteuid() != 0) GTEST_SKIP() << "handing the program to another owner needs root";
    ASSERT_EQ(chown(exe.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((pub.dir + "/bin").c_str(), 65534, 65534), 0);
    Write(pub.dir + "/bin/other", "");
    EXPECT_EQ(HandOverToRelease(package, exe, pub.dir + "/kept"), HandOver::NotWritable);
    EXPECT_EQ(ReadAll(pub.dir + "/kept"), Program(300000));
}

// Once the program file is the new release, this program ends whether or not
// the new one starts: a start that fails must not leave the box at 100%.
TEST_F(ReleaseTest, AReplacedProgramEndsThisOneEvenWhenItCannotStart) {
    // The started program says so through a pipe, so the test waits for it.
    const std::string pipe = pub.dir + "/started";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string program = "#!/bin/sh\necho started > " + pipe + "\n";
    const struct {
        const char* what;
        fs::perms mode;
        bool starts;
    } cases[] = {
        {"a program that starts", fs::perms::owner_all, true},
        {"a program that cannot start", fs::perms::owner_read, false},
    };
    for (const auto& c : cases) {
        const std::string exe = pub.dir + "/replaced";
        Write(exe, program);
        fs::permissions(exe, c.mode);
        int exits = 0;
        RestartIntoRelease(exe, [&] { ++exits; });
        EXPECT_EQ(exits, 1) << c.what;
        if (c.starts) { EXPECT_EQ(ReadAll(pipe), "started\n") << c.what; }
    }
}

TEST_F(ReleaseTest, PackagesThatFailTheCheckAreNeverUnpacked) {
    const std::string good = pub.Package("good.zip", {{"tarevo", Program(1000)}});
    const int64_t size = static_cast<int64_t>(fs::file_size(good));
    const std::string unsigned_ = pub.Package("unsigned.zip", {{"tarevo", Program(1000)}}, false);
    const std::string tampered = pub.Package("tampered.zip", {{"tarevo", Program(1000)}});
    {
        std::string bytes = ReadAll(tampered);
        bytes[bytes.size() / 2] ^= 1;
        Write(tampered, bytes);
    }
    // Not the good package's bytes: two zips of one content made within the
    // same two seconds (the zip clock's step) are the same file.
    const std::string other = pub.Package("other.zip", {{"tarevo", Program(1001)}});
    Write(other + ".sig", ReadAll(good + ".sig"));  // a signature of another package
    struct Case {
        std::string path;
        ReleaseCheck want;
    } cases[] = {
        {unsigned_, ReleaseCheck::NoSignature},
        {tampered, ReleaseCheck::BadSignature},
        {pub.dir + "/none.zip", ReleaseCheck::Missing},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(svc.Command("release " + c.path));
        percents.clear();
        DownloadNewRelease(Env(size));
        EXPECT_EQ(VerifyReleasePackage(package, size, pub.key), c.want) << c.path;
    }
    EXPECT_NE(VerifyReleasePackage(other, static_cast<int64_t>(fs::file_size(other)), pub.key), ReleaseCheck::Ok);

    // Unpacking wants exactly one entry and leaves the target alone otherwise.
    const std::string two = pub.Package("two.zip", {{"a", "1"}, {"b", "2"}});
    const std::string dest = pub.dir + "/dest";
    Write(dest, "untouched");
    EXPECT_FALSE(UnpackReleasePackage(two, dest));
    EXPECT_FALSE(UnpackReleasePackage(pub.dir + "/key.pem", dest));
    EXPECT_EQ(ReadAll(dest), "untouched");
}

TEST_F(ReleaseTest, BusyFailedMissingAndCancelledDownloadsLeaveNoPackage) {
    const std::string big = pub.Package("big.zip", {{"tarevo", Noise(24 << 20)}});
    ASSERT_TRUE(svc.Command("release " + big));
    const int64_t size = static_cast<int64_t>(fs::file_size(big));

    ASSERT_TRUE(svc.Command("busy 1"));
    EXPECT_EQ(DownloadNewRelease(Env(size)), ReleaseDownloadEnd::Busy);
    EXPECT_TRUE(percents.empty()) << "the busy answer shows no percentage";
    EXPECT_EQ(waits, 1);
    EXPECT_FALSE(fs::exists(package));
    ASSERT_TRUE(svc.Command("busy 0"));

    // No size, no host, nobody at the address, an error status or an empty
    // answer: no package came but nothing broke off, so no "try later"; 100
    // goes out and the check, which finds no package, says the release is
    // unusable.
    const std::string empty = pub.dir + "/empty.zip";
    Write(empty, "");
    const struct {
        const char* what;
        int64_t size;
        std::string domain, served;
    } none[] = {{"a size of 0", 0, svc.filesHost(), big},
                {"a negative size", -5, svc.filesHost(), big},
                {"no host", size, "", big},
                {"nobody at the address", size, "127.0.0.1:1", big},
                {"no package served (404)", size, svc.filesHost(), pub.dir + "/none.zip"},
                {"an empty answer", size, svc.filesHost(), empty}};
    for (const auto& c : none) {
        ASSERT_TRUE(svc.Command("release " + c.served));
        ReleaseDownloadEnv env = Env(c.size);
        env.domain = c.domain;
        waits = 0;
        percents.clear();
        EXPECT_EQ(DownloadNewRelease(env), ReleaseDownloadEnd::NoPackage) << c.what;
        EXPECT_EQ(waits, 0) << c.what;
        EXPECT_EQ(percents, std::vector<int>{100}) << c.what;
        EXPECT_EQ(VerifyReleasePackage(package, c.size, pub.key), ReleaseCheck::Missing)
            << c.what;
    }
    ASSERT_TRUE(svc.Command("release " + big));
    percents.clear();

    // Cancel at the first percentage: stops at once, no 100, no package.
    waits = 0;
    ReleaseDownloadEnv env = Env(size);
    env.percent = [this](int p) {
        percents.push_back(p);
        cancel = true;
    };
    EXPECT_EQ(DownloadNewRelease(env), ReleaseDownloadEnd::Cancelled);
    ASSERT_FALSE(percents.empty());
    EXPECT_LT(percents.back(), 100);
    EXPECT_EQ(waits, 0);
    EXPECT_FALSE(fs::exists(package));
    for (auto& e : fs::directory_iterator(pub.dir))
        EXPECT_EQ(e.path().filename().string().find("temp-tarevo"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace mainwnd
