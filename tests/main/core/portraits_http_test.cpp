// Portrait upkeep decisions with a fake downloader, then the real roads
// (own portrait upload, portrait download) against the file service.
#include "main/core/portraits_http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "model/globals.h"
#include "model/portraits.h"
#include "tests/support/http_service.h"
#include "util/crc32.h"
#include "util/md5.h"
#include "util/session_globals.h"

namespace mainwnd {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The checksum covers at most the first 1024 bytes, so a 3000-byte picture is identified by its
// opening third and a change at byte 2000 would leave the value the same. Records built here must
// use this same range, or the code under test would take a current file for a stale one.
int64_t Crc(const std::string& bytes) {
    return static_cast<int64_t>(util::Crc32(std::min<size_t>(bytes.size(), 1024), bytes.data()));
}

// Three folders under a fresh temporary folder; the "server" holds one
// portrait body per server file name.
class Folders {
public:
    Folders() {
        // mkdtemp replaces the X characters inside t and returns a pointer into that same buffer,
        // so the name is copied into root before t goes out of scope.
        std::string t = "/tmp/palvo_portraits_XXXXXX";
        root = mkdtemp(t.data());
        for (const char* d : {"user", "shared", "temp"}) fs::create_directories(root + "/" + d);
    }
    ~Folders() { fs::remove_all(root); }
    std::string Path(const char* folder, int64_t id) const { return root + "/" + folder + "/" + std::to_string(id); }

    // The lambdas hold this object's address, so the Folders object must outlive the returned
    // environment and stay where it is. Tests can replace single members of the result, such as
    // stop or download, and keep the rest.
    PortraitUpkeepEnv Env() {
        PortraitUpkeepEnv env;
        env.perUserPath = [this](int64_t id) { return Path("user", id); };
        env.sharedPath = [this](int64_t id) { return Path("shared", id); };
        env.tempPath = [this](int64_t id) { return Path("temp", id); };
        env.download = [this](const std::string&, const std::string& name, int32_t type, const std::string& path) {
            // The request is recorded before the lookup, so a download that fails still appears in
            // the list. That is how the tests tell "asked and not served" from "not asked".
            downloads.push_back(name + "/" + std::to_string(type));
            auto it = server.find(name);
            // An unknown name returns before anything is written, so the file at the target path
            // keeps its old bytes.
            if (it == server.end()) return false;
            Write(path, it->second);
            return true;
        };
        // Contacts and crowds share one list, told apart by "c" and "g", so a test can check the
        // order between the two kinds as well.
        env.contactReady = [this](int64_t id) { ready.push_back("c" + std::to_string(id)); };
        env.crowdReady = [this](int64_t id) { ready.push_back("g" + std::to_string(id)); };
        return env;
    }

    std::string root;
    std::map<std::string, std::string> server;
    std::vector<std::string> downloads, ready;
};

// The checksum is that of the body the record should have, whether or not such a file exists. A
// local file is current when its own checksum equals it. The server side keys bodies by id, a dot
// and the file name, so id 5 with the default file is "5.p1".
PortraitPerson Person(int64_t id, const std::string& body, int32_t setted = 1, const std::string& file = "p1") {
    return {id, setted, file, Crc(body), "fs"};
}

// One run goes through the sources in turn: per-user copy, shared copy, temporary copy, download.
// Contact 3 is settled by the shared copy and contact 4 by the temporary one, so neither reaches
// the downloader, while contact 5 does because its temporary file has another checksum.
TEST(PortraitUpkeep, EachRecordTakesTheFirstCurrentSource) {
    Folders f;
    const std::string a = "portrait A", b = "portrait B", c = "portrait C", g = "crowd picture";
    PortraitSnapshot snap;
    snap.contacts = {
        Person(1, a, 0),             // not set: skipped even with a file name
        Person(2, a),                // current per-user copy: nothing to do
        Person(3, b),                // current shared copy: copied, the shared one stays
        Person(4, c),                // current temporary copy: moved
        Person(5, a),                // stale temporary copy: downloaded, the temporary one stays
        Person(6, "never served"),   // download fails: the old file stays, nothing announced
    };
    Write(f.Path("user", 2), a);
    Write(f.Path("shared", 3), b);
    Write(f.Path("temp", 4), c);
    Write(f.Path("temp", 5), "old temporary");
    Write(f.Path("user", 6), "old portrait");
    f.server["5.p1"] = a;
    // Crowd 70 has the picture name "3" and no members. It must cause no download, no announcement
    // and no file.
    PortraitCrowd built{70, "3", 0, "fs", {}};
    // Contact 5 appears again as a member of crowd 71. By then its file has been fetched, so it
    // must not be requested a second time; member 8 is new and must be.
    PortraitCrowd own{71, "p99", Crc(g), "fs", {Person(5, a), Person(8, b)}};
    Write(f.Path("shared", 71), g);  // crowds never take the shared copy
    f.server["71.p99"] = g;
    f.server["8.p1"] = b;
    snap.created = {built, own};

    EXPECT_EQ(RunPortraitUpkeep(snap, f.Env()), UpkeepEnd::Done);
    // The order is part of the check: contacts come first, then the crowd's own picture, then its
    // members. The number after the slash is the type handed to the downloader, 1 for the crowd
    // picture and 0 for people.
    EXPECT_EQ(f.downloads, (std::vector<std::string>{"5.p1/0", "6.p1/0", "71.p99/1", "8.p1/0"}))
        << "member 5 is current after the first download";
    // Contacts 3 and 4 are announced although nothing was downloaded for them, since their file
    // was put in place from a local copy. Contact 2 was already current and contact 6 failed, so
    // both are absent.
    EXPECT_EQ(f.ready, (std::vector<std::string>{"c3", "c4", "c5", "g71", "c8"}));
    EXPECT_FALSE(fs::exists(f.Path("user", 1)));
    EXPECT_EQ(ReadAll(f.Path("user", 3)), b);
    EXPECT_TRUE(fs::exists(f.Path("shared", 3)));
    EXPECT_EQ(ReadAll(f.Path("user", 4)), c);
    EXPECT_FALSE(fs::exists(f.Path("temp", 4)));
    EXPECT_EQ(ReadAll(f.Path("user", 5)), a);
    EXPECT_EQ(ReadAll(f.Path("temp", 5)), "old temporary");
    EXPECT_EQ(ReadAll(f.Path("user", 6)), "old portrait");
    EXPECT_EQ(ReadAll(f.Path("user", 71)), g);
    EXPECT_FALSE(fs::exists(f.Path("user", 70)));

    // A second run finds everything current except what the service never had.
    f.downloads.clear(), f.ready.clear();
    EXPECT_EQ(RunPortraitUpkeep(snap, f.Env()), UpkeepEnd::Done);
    // Contact 6 is asked for again because its old file still does not match the record. A failed
    // download is not remembered between runs.
    EXPECT_EQ(f.downloads, (std::vector<std::string>{"6.p1/0"}));
    EXPECT_TRUE(f.ready.empty());
}

TEST(PortraitUpkeep, AStopRequestEndsTheRunBeforeTheNextRecord) {
    Folders f;
    PortraitSnapshot snap;
    snap.contacts = {Person(1, "a"), Person(2, "b")};
    f.server = {{"1.p1", "a"}, {"2.p1", "b"}};
    PortraitUpkeepEnv env = f.Env();
    int asked = 0;
    // The first call returns false and the second true. Contact 1 is therefore finished before the
    // run ends, and contact 2 is not begun.
    env.stop = [&] { return ++asked > 1; };
    EXPECT_EQ(RunPortraitUpkeep(snap, env), UpkeepEnd::Stopped);
    EXPECT_EQ(f.ready, (std::vector<std::string>{"c1"}));
}

class PortraitHttpTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can count on a
    // service that answers.
    void SetUp() override { ASSERT_TRUE(svc.ready()); }
    palvo_test::HttpService svc;
    Folders f;
};

// The user's chosen picture survives every outcome; only an accepted upload
// changes the own portrait.
TEST_F(PortraitHttpTest, OwnPortraitUploadNeverTouchesTheChosenPicture) {
    const std::string image = f.root + "/chosen.jpg";
    std::string body(3000, '\0');
    // Multiplying by 7 and cutting to one byte runs through all 256 byte values before repeating,
    // zero included. Code that treated the picture as text and stopped at a zero byte would fail
    // the comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    Write(image, body);

    // Both failures, a refused key and a connection that does not complete, are reported the same
    // way, as an empty path. The file is compared afterwards to show that neither attempt altered
    // it.
    EXPECT_EQ(UploadSelfPortrait(svc.filesHost(), "123456", "not a key", image, 123456), "");
    EXPECT_EQ(UploadSelfPortrait("127.0.0.1:" + std::to_string(svc.dropPort()), "123456", svc.NextKey(), image,
                                 123456),
              "");
    EXPECT_EQ(ReadAll(image), body);

    uint64_t last = 0;
    const std::string placed = UploadSelfPortrait(svc.filesHost(), "123456", svc.NextKey(), image, 123456,
                                                  [&](uint64_t done, uint64_t) {
                                                      // The last reported amount is kept, so that the test
                                                      // can require the progress to finish at the full
                                                      // 3000 bytes.
                                                      last = done;
                                                      return true;
                                                  });
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(ReadAll(placed), body);
    EXPECT_EQ(ReadAll(image), body);
    EXPECT_EQ(last, body.size());

    // The service now serves it: the upkeep downloads it by its name and CRC,
    // and a record the service has no file for keeps its old portrait.
    std::string served;
    // The service stores pictures in a folder named by type, 0 for people. One upload was
    // accepted, so the loop ends with its name.
    for (auto& e : fs::directory_iterator(svc.root() + "/portraits/0")) served = e.path().filename();
    // Searching backwards from position 0 can match only at the start, which makes this a "begins
    // with" test. It must hold before the next step cuts off seven characters, the six digits and
    // the dot, to leave the file part that a record carries.
    ASSERT_EQ(served.rfind("123456.", 0), 0u);
    PortraitSnapshot snap;
    snap.contacts = {{123456, 1, served.substr(7), Crc(body), svc.filesHost()},
                     {777, 1, "p404", 99, svc.filesHost()}};
    Write(f.Path("user", 123456), "stale");
    Write(f.Path("user", 777), "kept");
    PortraitUpkeepEnv env = f.Env();
    // The real download replaces the fake one here. The upkeep hands over one full path, while
    // DownloadPortraitFile takes file name and folder separately, hence the split.
    env.download = [](const std::string& domain, const std::string& name, int32_t type, const std::string& path) {
        fs::path p(path);
        return DownloadPortraitFile(domain, name, p.filename(), p.parent_path(), type);
    };
    EXPECT_EQ(RunPortraitUpkeep(snap, env), UpkeepEnd::Done);
    EXPECT_EQ(f.ready, (std::vector<std::string>{"c123456"}));
    EXPECT_EQ(ReadAll(f.Path("user", 123456)), body);
    EXPECT_EQ(ReadAll(f.Path("user", 777)), "kept");
    // The folder must hold the two portraits and nothing else; a partial file left beside them
    // would raise the count to 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.root + "/user"), fs::directory_iterator()), 2)
        << "no temporary files left";
}

// The own portrait at login: the shared copy when current, else the
// temporary one, else the file service; what the page is given each time.
TEST_F(PortraitHttpTest, OwnPortraitAtLoginIsFoundOrFetched) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate the pointer from getenv. Afterwards the old
    // pointer is used just to tell "was set" from "was not set".
    const std::string keepXdg = oldXdg ? oldXdg : "";
    // Pointing the data folder into the temporary one keeps the test away from the real user's
    // files.
    setenv("XDG_DATA_HOME", f.root.c_str(), 1);
    const std::string oldDomain = model::Session().g_strFsDomain;
    // PrepareSelfPortrait is given no host, so the file service address has to be in the session
    // before it is called.
    model::Session().g_strFsDomain = svc.filesHost();

    const int64_t me = 123456;
    const std::string image = f.root + "/chosen.jpg";
    const std::string body(2000, 'q');
    Write(image, body);
    // This upload does two jobs: it makes the service hold the picture, and it returns the path of
    // the shared copy, which the cases below fill or remove.
    const std::string p = UploadSelfPortrait(svc.filesHost(), "123456", svc.NextKey(), image, me);
    ASSERT_FALSE(p.empty());
    std::string served;
    for (auto& e : fs::directory_iterator(svc.root() + "/portraits/0")) served = e.path().filename();
    const std::string file = served.substr(7);
    const std::string t = model::GetTempPortraitPath(me);

    // shared and temp describe the disk before the call, the remaining fields what must follow. An
    // empty sharedAfter stands for no file. For the stale case, "old" is on disk, the service has
    // the new body, and the result is a shown path other than p with flag "1" while p itself now
    // holds the new body.
    struct Case {
        const char* name;
        const char* shared;  // nullptr: no shared copy
        const char* temp;    // nullptr: no temporary copy
        int32_t setted;
        std::string file;
        bool show;
        const char* tempFlag;
        std::string shownBody, sharedAfter;
    } cases[] = {
        {"no portrait set", "x", nullptr, 0, file, false, "0", "", "x"},
        {"current shared copy", body.c_str(), nullptr, 1, file, true, "0", body, body},
        {"none yet: downloaded", nullptr, nullptr, 1, file, true, "0", body, body},
        {"temporary copy put in place", nullptr, body.c_str(), 1, file, true, "0", body, body},
        {"stale: downloaded, shown through a copy", "old", nullptr, 1, file, true, "1", body, body},
        {"stale and the service has none: old kept", "old", nullptr, 1, "gone", true, "1", "old", "old"},
        {"none and the service has none", nullptr, nullptr, 1, "gone", false, "0", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a shared copy, as a download does, and it would then
        // count as current for the next one. Removing a file that does not exist is no error here.
        fs::remove(p);
        fs::remove(t);
        if (c.shared) Write(p, c.shared);
        if (c.temp) Write(t, c.temp);
        // Each case passes the checksum of body, so "x" and "old" count as stale and a file with
        // the body's bytes as current.
        const SelfPortraitView v = PrepareSelfPortrait({c.setted, c.file, Crc(body), me});
        EXPECT_EQ(v.show, c.show);
        EXPECT_EQ(v.tempFlag, c.tempFlag);
        if (v.show) {
            EXPECT_EQ(v.setted, "1");
            EXPECT_EQ(ReadAll(v.path), c.shownBody);
            // The flag and the path must agree: "0" goes with the shared copy itself, "1" with a
            // separate copy.
            EXPECT_EQ(v.path == p, std::string(c.tempFlag) == "0");
            // A separate copy is removed by the receiver. The shared file must not be, since the
            // next check reads it.
            if (v.path != p) fs::remove(v.path);
        }
        EXPECT_EQ(fs::exists(p) ? ReadAll(p) : "", c.sharedAfter);
        // A temporary copy that was used is moved, not copied, so it must be gone afterwards.
        if (c.temp) { EXPECT_FALSE(fs::exists(t)); }
    }

    model::Session().g_strFsDomain = oldDomain;
    // An unset variable and an empty one are different states, so the variable is removed again if
    // it was not there before.
    if (oldXdg) setenv("XDG_DATA_HOME", keepXdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// A created crowd's picture: a crowd the user does not own is refused and
// nothing is put in place; an accepted one lands in the per-user folder and
// the service then names it for the crowd. The chosen picture stays as it was.
TEST_F(PortraitHttpTest, CrowdPortraitUploadPutsOnlyAnAcceptedPictureInPlace) {
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    const std::string keepXdg = oldXdg ? oldXdg : "";
    setenv("XDG_DATA_HOME", f.root.c_str(), 1);
    const std::string oldUser = util::Process().g_strUserID;
    util::Process().g_strUserID = "123456";

    const std::string image = f.root + "/crowd.png";
    const std::string body(1500, 'c');
    Write(image, body);
    // Crowd 1 stands for the refused case and 900001 for the accepted one. The refusal has to
    // leave no file at the path where the picture would be looked up.
    EXPECT_EQ(UploadCrowdPortrait(svc.filesHost(), "123456", svc.NextKey(), image, 1), "");
    EXPECT_FALSE(fs::exists(model::GetContactPortraitPath(1)));
    const std::string placed = UploadCrowdPortrait(svc.filesHost(), "123456", svc.NextKey(), image, 900001);
    // The returned path must be the one the model gives for this id, otherwise the uploaded
    // picture would not be found when it is shown.
    ASSERT_EQ(placed, model::GetContactPortraitPath(900001));
    EXPECT_EQ(ReadAll(placed), body);
    EXPECT_EQ(ReadAll(image), body);
    bool served = false;
    // Crowd pictures lie in the folder for type 1. A match needs both the crowd's name in front
    // and the same bytes, and one match is enough whatever the order of the entries.
    for (auto& e : fs::directory_iterator(svc.root() + "/portraits/1"))
        served |= e.path().filename().string().rfind("900001.", 0) == 0 && ReadAll(e.path()) == body;
    EXPECT_TRUE(served);

    util::Process().g_strUserID = oldUser;
    if (oldXdg) setenv("XDG_DATA_HOME", keepXdg.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// Two of the six user rows pass. An id may be text or a number, but "7x" and "../1" are dropped
// because the id becomes part of a file name. A row also needs a portrait that is set and a file
// name that is not empty.
TEST(PortraitsOfStrangers, WhatSearchRowsAndProfilesName) {
    const std::string users = R"({"rows":[
        {"user_id":"7000001","portrait_setted":1,"portrait_file":"jpg","fs_domain":"fs:1"},
        {"user_id":"7000002","portrait_setted":0,"portrait_file":"jpg"},
        {"user_id":"7000003","portrait_setted":true,"portrait_file":""},
        {"user_id":7000004,"portrait_setted":1,"portrait_file":"png","fs_domain":"fs:2"},
        {"user_id":"7x","portrait_setted":1,"portrait_file":"jpg"},
        {"user_id":"../1","portrait_setted":1,"portrait_file":"jpg"}]})";
    auto w = SearchResultPortraits(users, 0);
    ASSERT_EQ(w.size(), 2u);
    // The server name is built from id, dot and file, so "7000001" with "jpg" gives "7000001.jpg".
    EXPECT_EQ((std::vector<std::string>{w[0].idText, w[0].serverName, w[0].domain}),
              (std::vector<std::string>{"7000001", "7000001.jpg", "fs:1"}));
    EXPECT_EQ(w[1].serverName, "7000004.png");
    EXPECT_EQ(w[0].type, 0);
    // Crowds: only pictures of their own that the service holds; "3" is a built-in icon.
    const std::string crowds = R"({"rows":[
        {"crowd_id":"900001","portrait_file":"jpg","exist_in_mem":1},
        {"crowd_id":"900002","portrait_file":"3","exist_in_mem":1},
        {"crowd_id":"900003","portrait_file":"jpg","exist_in_mem":0}]})";
    w = SearchResultPortraits(crowds, 1);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ((std::pair{w[0].serverName, w[0].type}), (std::pair{std::string("900001.jpg"), 1}));
    // Answers that are empty, no JSON, or JSON without an array of rows give an empty list instead
    // of an error, so callers need no check of their own.
    for (const char* bad : {"", "null", "[]", "<html>502</html>", R"({"rows":{}})"}) EXPECT_TRUE(SearchResultPortraits(bad, 0).empty()) << bad;
    // The same rows that gave two results for type 0 give none for type 2, which is neither people
    // nor crowds.
    EXPECT_TRUE(SearchResultPortraits(users, 2).empty());
    // A profile is a single object without rows, but the rule about a set portrait is the same.
    ASSERT_TRUE(ProfilePortrait(R"({"user_id":"20240001","portrait_setted":1,"portrait_file":"gif"})"));
    EXPECT_FALSE(ProfilePortrait(R"({"user_id":"20240001","portrait_setted":0,"portrait_file":"gif"})"));
    EXPECT_FALSE(ProfilePortrait("[1]"));
}

// Of the four wanted, 12 is skipped without a request, 13 is requested but does not arrive, and 11
// and 14 are kept. The return value 2 counts arrivals, not requests.
TEST(PortraitsOfStrangers, OnlyMissingOnesAreFetchedAndOnlyArrivalsKept) {
    std::vector<WantedPortrait> wanted;
    for (int64_t id : {11, 12, 13, 14}) wanted.push_back({id, std::to_string(id), std::to_string(id) + ".jpg", "fs", 0});
    std::vector<std::string> asked;
    std::vector<int64_t> kept;
    int stopAfter = 100;
    TempPortraitEnv env;
    env.shown = [](int64_t id) { return id == 12; };  // already on disk
    // The local name is the MD5 of the id's digits without the extension, so "11.jpg" on the
    // server is stored under the hash of "11".
    env.download = [&](const WantedPortrait& w, const std::string& local) {
        asked.push_back(w.serverName + ">" + local);
        return w.id != 13;  // a 404: nothing arrives
    };
    env.fetched = [&](int64_t id) { kept.push_back(id); };
    // The counter is compared before it is lowered. With 100 the run is not interrupted; with 1
    // the first question answers "go on" and the second "stop", which leaves one request.
    env.stop = [&] { return stopAfter-- <= 0; };
    EXPECT_EQ(FetchTempPortraits(wanted, env), 2);
    EXPECT_EQ(asked, (std::vector<std::string>{"11.jpg>" + util::Md5Hex("11"), "13.jpg>" + util::Md5Hex("13"),
                                               "14.jpg>" + util::Md5Hex("14")}));
    EXPECT_EQ(kept, (std::vector<int64_t>{11, 14}));
    // Closing: the run ends before the next record.
    asked.clear();
    stopAfter = 1;
    FetchTempPortraits(wanted, env);
    EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace mainwnd
