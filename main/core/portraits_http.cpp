/*
 * Keeps portrait files on disk in step with the contact and crowd lists, uploads the user's own
 * and crowd pictures, and fetches temporary pictures for search results and profiles.
 * RunPortraitUpkeep and FetchTempPortraits hold the decisions and act through callbacks; the
 * thread functions supply real paths, downloads and stop checks. Results for the main window
 * travel as posted messages that own their data. Local copies go through CopyInto, and portrait
 * downloads use DownloadPortraitFile.
 */
#include "main/core/portraits_http.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "model/globals.h"
#include "model/portraits.h"
#include "model/record_lists.h"
#include "net/file_transfer.h"
#include "model/temp_files.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "ui/param_blocks.h"
#include "util/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/paths.h"
#include "util/session_globals.h"
#include "util/text.h"

namespace mainwnd {

namespace {

PortraitPerson PersonOf(const model::ContactRecord& r) {
    return {r.m_n64ContactID, r.m_bPortraitSetted, r.m_strPortraitFile, r.m_n64PortraitCRC, r.m_strFsDomain};
}

// Members are converted too, so the result refers to nothing in the live crowd record.
PortraitCrowd CrowdOf(const model::CrowdRecord& c) {
    PortraitCrowd out{c.m_n64CrowdID, c.m_strPortraitFile, c.m_n64PortraitCRC, c.m_strFsDomain, {}};
    for (const auto& m : c.m_vecMembers) out.members.push_back(PersonOf(m));
    return out;
}

// An empty path counts as not current, so callers can pass a path lookup's result without testing
// it first.
bool Current(const std::string& path, int64_t crc) { return !path.empty() && !model::IsPortraitStale(path, crc); }

// Copies through a temporary name so that a broken copy never replaces a portrait.
bool CopyInto(const std::string& from, const std::string& to) {
    std::error_code ec;
    // The temporary file lies beside the target, so the rename stays within one directory and
    // swaps the finished file in as one step.
    const std::string temp = to + ".part";
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(temp, to, ec);
    if (ec) {
        // This reuses ec and may clear it, which is why the failure is returned explicitly instead
        // of being read from ec afterwards.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

// Moves a temporary portrait to the per-user path. It returns true when a non-empty file is
// already there, and in that case leaves the temporary one alone.
bool PlaceTempPortrait(int64_t id) {
    const std::string path = model::GetContactPortraitPath(id);
    if (path.empty()) return false;
    std::error_code ec;
    // For a missing file, file_size returns the largest possible value and sets ec, so the size
    // test alone would pass; !ec is what rules that case out.
    if (std::filesystem::file_size(path, ec) > 0 && !ec) return true;
    const std::string temp = model::GetTempPortraitPath(id);
    if (temp.empty() || !std::filesystem::is_regular_file(temp, ec) || !CopyInto(temp, path)) return false;
    // A failed removal doesn't matter to the result, as the portrait is already in place.
    std::filesystem::remove(temp, ec);
    return true;
}

// Copies all that the upkeep needs under g_csGlobal, so the slow copying and downloading can run
// later without holding the lock.
PortraitSnapshot TakePortraitSnapshot() {
    PortraitSnapshot s;
    std::lock_guard lock(model::g_csGlobal);
    for (const auto& c : model::Lists().g_vecContacts) s.contacts.push_back(PersonOf(c));
    for (const auto& c : model::Lists().g_vecCreatedCrowds) s.created.push_back(CrowdOf(c));
    for (const auto& c : model::Lists().g_vecAttendedCrowds) s.attended.push_back(CrowdOf(c));
    return s;
}

UpkeepEnd RunPortraitUpkeep(const PortraitSnapshot& snap, const PortraitUpkeepEnv& env) {
    // Brings one person's file up to date from the cheapest source: the shared file, then the
    // temporary one, then a download. It stays silent when the file is already current, and
    // contactReady runs only after a new file is in place.
    auto person = [&](const PortraitPerson& p) {
        if (!p.setted || p.file.empty()) return;
        const std::string t = util::Int64ToString(p.id);
        const std::string path = env.perUserPath(p.id);
        if (path.empty() || Current(path, p.crc)) return;
        bool ready = false;
        const std::string shared = env.sharedPath(p.id), temp = env.tempPath(p.id);
        // The shared file is copied and kept, whereas the temporary file below is deleted once its
        // copy has succeeded.
        if (Current(shared, p.crc)) {
            ready = CopyInto(shared, path);
        } else if (Current(temp, p.crc)) {
            ready = CopyInto(temp, path);
            if (ready) ::unlink(temp.c_str());
        } else {
            // The server's name for the file is the id, a dot and the stored name: id 42 with
            // "a.jpg" asks for "42.a.jpg". Type 0 marks a person, type 1 a crowd.
            ready = env.download(p.fsDomain, t + "." + p.file, 0, path);
        }
        if (ready) env.contactReady(p.id);
    };
    // Works like person, except that there is no shared file to try and no setted flag; the length
    // of the portrait name decides instead.
    auto crowd = [&](const PortraitCrowd& c) {
        // One or two characters pick a built-in picture of the pages.
        if (c.portrait.size() <= 2) return;
        const std::string path = env.perUserPath(c.id);
        if (path.empty() || Current(path, c.crc)) return;
        bool ready = false;
        const std::string temp = env.tempPath(c.id);
        if (Current(temp, c.crc)) {
            ready = CopyInto(temp, path);
            if (ready) ::unlink(temp.c_str());
        } else {
            ready = env.download(c.fsDomain, util::Int64ToString(c.id) + "." + c.portrait, 1, path);
        }
        if (ready) env.crowdReady(c.id);
    };
    // Checked before each item, not during one, so a copy or download that has begun is finished
    // before the run ends.
    auto stopped = [&] { return env.stop && env.stop(); };
    for (const auto& p : snap.contacts) {
        if (stopped()) return UpkeepEnd::Stopped;
        person(p);
    }
    // All crowd pictures come before the first crowd member, so long member lists don't delay
    // them.
    for (const auto* list : {&snap.created, &snap.attended})
        for (const auto& c : *list) {
            if (stopped()) return UpkeepEnd::Stopped;
            crowd(c);
        }
    for (const auto* list : {&snap.created, &snap.attended})
        for (const auto& c : *list)
            for (const auto& m : c.members) {
                if (stopped()) return UpkeepEnd::Stopped;
                // A person in several crowds, or one who is also a contact, comes up repeatedly;
                // once the per-user file is current, person returns at once.
                person(m);
            }
    return UpkeepEnd::Done;
}

bool DownloadPortraitFile(const std::string& domain, const std::string& serverName, const std::string& localName,
                          const std::string& folder, int32_t type) {
    // An empty domain, folder or local name fails here, before a request is made. An empty folder
    // would also make dir.back() undefined.
    if (domain.empty() || folder.empty() || localName.empty()) return false;
    std::string dir = folder;
    if (dir.back() != '/') dir += '/';
    // The server name is URL-encoded because it contains stored text that could hold characters
    // with a meaning in a query.
    const std::string url = "http://" + domain + "/palvoportraitfiledownload?file=" + util::UrlEncode(serverName) +
                            "&type=" + std::to_string(type);
    // A portrait is small; anything past 8 MB is no portrait.
    return util::DownloadToFile(url, dir + localName, {}, 8u << 20).ok();
}

// Runs one upkeep pass on the worker thread, against a snapshot taken at its start. Changes to the
// lists during the pass are left to a later run.
void ThreadUpdatePortraits(std::shared_ptr<std::atomic<bool>> stop) {
    const PortraitSnapshot snap = TakePortraitSnapshot();
    auto post = [](uint32_t msg, int64_t id) {
        // The id travels in a unique_ptr, so the message owns it and it outlives this thread.
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), msg, std::make_unique<int64_t>(id), 0, 0);
    };
    // Tells the program's exit apart from replacement by a newer run. Both end the pass as
    // Stopped, but only the exit still posts WM_PORTRAITSUPDATED.
    bool closing = false;
    PortraitUpkeepEnv env;
    env.download = [](const std::string& domain, const std::string& name, int32_t type, const std::string& path) {
        // DownloadPortraitFile joins folder and name itself, so the full path is split here.
        std::filesystem::path p(path);
        return DownloadPortraitFile(domain, name, p.filename().string(), p.parent_path().string(), type);
    };
    env.perUserPath = model::GetContactPortraitPath;
    // Despite their names, GetCrowdPortraitPath gives the shared file here, and
    // GetContactPortraitPath gives the per-user file for contacts and crowds alike.
    env.sharedPath = model::GetCrowdPortraitPath;
    env.tempPath = model::GetTempPortraitPath;
    env.contactReady = [&](int64_t id) { post(platform::WM_CONTACTPORTRAITREADY, id); };
    env.crowdReady = [&](int64_t id) { post(platform::WM_CROWDPORTRAITREADY, id); };
    env.stop = [&] {
        if (platform::AppStop().IsRaised()) closing = true;
        return closing || stop->load();
    };
    const UpkeepEnd end = RunPortraitUpkeep(snap, env);
    // A run asked to stop gives way to its successor and says nothing more.
    if (end == UpkeepEnd::Done || closing)
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_PORTRAITSUPDATED);
}

// Starts a new pass and tells the previous one to stop, without waiting for it. The two may
// overlap briefly while the old one finishes its current item.
void StartPortraitUpkeep() {
    // Guards `running`; only the thread registry's lock is taken under it
    // (the start). The upkeep itself runs on its own thread, unlocked.
    static std::mutex m;
    static std::shared_ptr<std::atomic<bool>> running;
    std::lock_guard lock(m);
    if (running) running->store(true);
    // A new flag is made instead of resetting the old one, since a reset could let the old pass
    // carry on. The old thread holds its own shared_ptr, so its flag stays valid.
    running = std::make_shared<std::atomic<bool>>(false);
    platform::StartThread("portraits", [stop = running] { ThreadUpdatePortraits(stop); });
}

namespace {

// Uploads a private copy of the image and, when the service accepts it, puts
// it at target. The image itself is never changed or deleted.
std::string UploadPortraitCopy(const std::string& host, const std::string& servicePath, const std::string& userId,
                               const std::string& key, const std::string& imagePath, const std::string& crowdId,
                               const std::string& target, const std::function<bool(uint64_t, uint64_t)>& progress) {
    // The upload and the final placement both read this copy, so the stored portrait has the bytes
    // that were sent even if the user's image changes meanwhile.
    const std::string copy = util::GetTempFilePath(true, true);
    if (copy.empty() || target.empty() || !CopyInto(imagePath, copy)) return std::string();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(copy, ec);
    std::string result;
    // An empty or unreadable copy is not sent, and the result stays empty.
    if (!ec && size > 0) {
        util::HttpConnection conn{"http", host};
        util::HttpOptions o;
        o.progress = progress;
        int refused = 0;
        // Only a return of 1 counts as accepted. The result is the target path after both upload
        // and local placement succeed, so an empty result can also mean that just the placement
        // failed.
        if (util::UploadFileByPost(conn, &refused, servicePath, userId, key, size, copy, crowdId, o) == 1 &&
            CopyInto(copy, target))
            result = target;
    }
    std::filesystem::remove(copy, ec);
    return result;
}

}  // namespace

std::string UploadSelfPortrait(const std::string& host, const std::string& userId, const std::string& key,
                               const std::string& imagePath, int64_t userId64,
                               const std::function<bool(uint64_t, uint64_t)>& progress) {
    util::GetDataSubFolder("portraits");
    // The own portrait is stored at the shared path, where PrepareSelfPortrait and
    // ThreadSendPortraitToCrowdMembers look for it. No crowd id is passed.
    return UploadPortraitCopy(host, "palvoportraitupload", userId, key, imagePath, "",
                              model::GetCrowdPortraitPath(userId64), progress);
}

std::string UploadCrowdPortrait(const std::string& host, const std::string& userId, const std::string& key,
                                const std::string& imagePath, int64_t crowdId,
                                const std::function<bool(uint64_t, uint64_t)>& progress) {
    // A crowd's picture goes to the path that RunPortraitUpkeep uses for crowds, the one from
    // GetContactPortraitPath.
    return UploadPortraitCopy(host, "palvoportraituploadcrowd", userId, key, imagePath, std::to_string(crowdId),
                              model::GetContactPortraitPath(crowdId), progress);
}

void ThreadSelfPortraitFileUpload(std::string userId, std::string key, std::string imagePath) {
    std::string host;
    int64_t self = 0;
    {
        // The session values are copied in this short block, so the lock is not held during the
        // upload.
        std::lock_guard lock(model::g_csGlobal);
        host = model::Session().g_strFsDomain;
        self = model::Session().g_n64UserID;
    }
    std::string path = UploadSelfPortrait(host, userId, key, imagePath, self);
    // A failed upload posts nothing; the window hears of success alone.
    if (!path.empty())
        platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_SELFPORTRAITUPLOADED,
                              std::make_unique<std::string>(std::move(path)), 0, 0);
}

// Finds or fetches the own portrait and describes what to show. Each early return gives the
// default view, as when no portrait is set or no file could be obtained.
SelfPortraitView PrepareSelfPortrait(const SelfPortraitState& st) {
    SelfPortraitView v;
    if (st.setted == 0 || st.file.empty()) return v;
    util::GetDataSubFolder("portraits");
    const std::string p = model::GetCrowdPortraitPath(st.userId);
    if (p.empty()) return v;
    std::error_code ec;
    // Remembered before a fetch, because afterwards it could no longer be told whether an older
    // picture had been there.
    const bool existed = std::filesystem::exists(p, ec);
    bool downloaded = false;
    if (existed && !model::IsPortraitStale(p, st.crc)) {
        // Current: nothing to fetch.
    } else {
        const std::string t = model::GetTempPortraitPath(st.userId);
        // A current temporary file saves the download. If copying it fails, the download is tried
        // instead.
        if (!t.empty() && std::filesystem::exists(t, ec) && !model::IsPortraitStale(t, st.crc) && CopyInto(t, p)) {
            std::filesystem::remove(t, ec);
        } else {
            model::DownloadCrowdPortrait(DownloadPortraitFile, std::to_string(st.userId) + "." + st.file,
                                         std::filesystem::path(p).filename().string());
            // Records the attempt, not its success. The check for the file below decides, so an
            // older picture is still shown when the download fails.
            downloaded = true;
        }
    }
    if (!std::filesystem::exists(p, ec)) return v;
    v.show = true;
    v.path = p;
    v.setted = std::to_string(st.setted);
    if (downloaded && existed) {
        // The page may still hold the old picture under the same name.
        const std::string copy = util::MakeTempFileName();
        // The copy has a new name, which makes the page load it afresh. If copying fails, the view
        // keeps the normal path and its default flag.
        if (!copy.empty() && CopyInto(p, copy)) {
            v.tempFlag = "1";
            v.path = copy;
        }
    }
    return v;
}

void ThreadCrowdPortraitFileUpload(std::string userId, std::string key, std::unique_ptr<ui::CrowdCreatedInfo> info) {
    std::string host;
    {
        std::lock_guard lock(model::g_csGlobal);
        host = model::Session().g_strFsDomain;
    }
    // info is read here and moved into the message below, so this use has to come first.
    if (UploadCrowdPortrait(host, userId, key, info->m_strTempIconFile, info->m_n64CrowdID).empty())
        util::WriteLogF("crowd %lld portrait upload failed", static_cast<long long>(info->m_n64CrowdID));
    // The crowd exists on the service either way: it is listed even without its picture.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_CROWDPORTRAITUPLOADED, std::move(info),
                          0, 0);
}

// Sends the own portrait to a crowd's members after a delay of nine seconds. The result is 0 when
// the program stops, the portrait file is missing or the sending fails.
size_t ThreadSendPortraitToCrowdMembers(net::EngineRuntime& rt, int64_t crowdId) {
    constexpr int64_t kWaitMs = 9000;
    const std::string own = model::GetCrowdPortraitPath(model::Session().g_n64UserID);
    // The window's members and their links come first.
    if (platform::PauseOrStop(kWaitMs)) return 0;
    std::error_code ec;
    if (own.empty() || !std::filesystem::is_regular_file(own, ec)) return 0;
    // Taken after the pause, so the list reflects the crowd at sending time. SyncAddressTexts then
    // changes these copies, not the live records.
    std::vector<model::ContactRecord> members = model::GetCrowdCopy(crowdId).m_vecMembers;
    for (model::ContactRecord& m : members) model::SyncAddressTexts(m);
    auto sent = net::SendPortraitFile(rt, members, own);
    if (!sent) util::WriteLogF("crowd portrait not sent: %s", net::to_string(sent.error()));
    return sent ? *sent : 0;
}

void ThreadShowSelfPortrait(SelfPortraitState st) {
    // The view is prepared on this thread, because it may involve a download, and it is posted
    // even when there is nothing to show.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_SELFPORTRAITREADY,
                          std::make_unique<SelfPortraitView>(PrepareSelfPortrait(st)), 0, 0);
}

// ---- Portraits of users and crowds that are no contacts ----

namespace {

// The whole text as a positive decimal id, else 0.
int64_t ParseId(const std::string& text) {
    int64_t id = 0;
    // from_chars accepts neither leading blanks nor a plus sign. "42" gives 42, while "42x", an
    // empty text, "-5" and a number too large for 64 bits give 0.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    return ec == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
}

// Ids come as decimal text; a number is taken as well.
std::string IdText(const Json::Value& v) {
    if (v.isString()) return v.asString();
    if (v.isIntegral()) return std::to_string(v.asInt64());
    return std::string();
}

// Accepts a row when a portrait is set, the file name is not empty and the id is valid. The same
// fields serve search rows and a profile.
std::optional<WantedPortrait> UserPortrait(const Json::Value& row) {
    if (!row.isObject() || !util::JsonToBool(row["portrait_setted"])) return std::nullopt;
    const std::string file = util::JsonToString(row["portrait_file"]);
    const std::string idText = IdText(row["user_id"]);
    const int64_t id = ParseId(idText);
    if (file.empty() || id == 0) return std::nullopt;
    // The original id text is kept next to the number, since the server name and the MD5 local
    // name are built from it.
    return WantedPortrait{id, idText, idText + "." + file, util::JsonToString(row["fs_domain"]), 0};
}

// The crowd counterpart of UserPortrait: it tests exist_in_mem, reads crowd_id and uses type 1.
std::optional<WantedPortrait> CrowdPortrait(const Json::Value& row) {
    if (!row.isObject() || !util::JsonToBool(row["exist_in_mem"])) return std::nullopt;
    const std::string file = util::JsonToString(row["portrait_file"]);
    const std::string idText = IdText(row["crowd_id"]);
    const int64_t id = ParseId(idText);
    // Two characters or fewer name a built-in icon.
    if (file.size() <= 2 || id == 0) return std::nullopt;
    return WantedPortrait{id, idText, idText + "." + file, util::JsonToString(row["fs_domain"]), 1};
}

}  // namespace

// kind 0 reads the rows as users and kind 1 as crowds; another kind gives an empty list.
// Unsuitable rows are dropped and the rest keep their order.
std::vector<WantedPortrait> SearchResultPortraits(const std::string& json, int32_t kind) {
    std::vector<WantedPortrait> out;
    Json::Value root;
    if ((kind != 0 && kind != 1) || !util::ParseJson(json, root) || !root.isObject()) return out;
    // Indexing a missing key yields a null value, which the array test below turns into an empty
    // list.
    const Json::Value& rows = root["rows"];
    if (!rows.isArray()) return out;
    for (const Json::Value& row : rows)
        if (auto w = kind == 0 ? UserPortrait(row) : CrowdPortrait(row)) out.push_back(std::move(*w));
    return out;
}

std::optional<WantedPortrait> ProfilePortrait(const std::string& json) {
    Json::Value root;
    if (!util::ParseJson(json, root) || !root.isObject()) return std::nullopt;
    return UserPortrait(root);
}

// Fetches the portraits that can't be shown yet and returns how many arrived. A failed download is
// passed over and the loop goes on; a stop request ends it with the count so far.
int FetchTempPortraits(const std::vector<WantedPortrait>& wanted, const TempPortraitEnv& env) {
    int fetched = 0;
    for (const WantedPortrait& w : wanted) {
        if (env.stop && env.stop()) break;
        if (env.shown(w.id)) continue;
        // The local name is derived here, but the folder comes from GetTempPortraitPath. The two
        // must name the same file, or the path registered with AddTempFile would not be the one
        // saved.
        if (!env.download(w, util::Md5Hex(w.idText))) continue;
        ++fetched;
        if (env.fetched) env.fetched(w.id);
    }
    return fetched;
}

namespace {

// Leaves fetched unset; the callers add their own handler.
TempPortraitEnv RealTempPortraitEnv() {
    TempPortraitEnv env;
    env.shown = [](int64_t id) { return !model::GetPortraitFileToShow(id).empty(); };
    env.download = [](const WantedPortrait& w, const std::string& localName) {
        const std::string path = model::GetTempPortraitPath(w.id);
        if (path.empty()) return false;
        return DownloadPortraitFile(w.domain, w.serverName, localName, std::filesystem::path(path).parent_path().string(),
                                    w.type);
    };
    env.stop = [] { return platform::AppStop().IsRaised(); };
    return env;
}

}  // namespace

void ThreadSRDownloadPortraits(std::string json, int32_t kind) {
    TempPortraitEnv env = RealTempPortraitEnv();
    // Registration happens per successful download, so files fetched before a stop are registered
    // too.
    env.fetched = [](int64_t id) { model::AddTempFile(model::GetTempPortraitPath(id)); };
    FetchTempPortraits(SearchResultPortraits(json, kind), env);
    Json::Value root;
    // A reply that is the JSON value null is passed on as empty text. This must follow the fetch,
    // which still parses json.
    if (util::ParseJson(json, root) && root.isNull()) json.clear();
    // Posted however many portraits were fetched, because the message also carries the search
    // results themselves.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_SEARCHPORTRAITSREADY,
                          std::make_unique<ui::TextInt>(ui::TextInt{std::move(json), kind}), 0, 0);
}

void ThreadSpaceDownloadPortraits(std::string json) {
    const std::optional<WantedPortrait> w = ProfilePortrait(json);
    // Without a portrait to fetch, no message is posted.
    if (!w) return;
    TempPortraitEnv env = RealTempPortraitEnv();
    // Registered like the search's: a temporary portrait goes with the session.
    env.fetched = [](int64_t id) { model::AddTempFile(model::GetTempPortraitPath(id)); };
    FetchTempPortraits({*w}, env);
    // Posted whether the portrait was fetched, was already available or failed to download.
    platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_SPACEPORTRAITSREADY,
                          std::make_unique<int64_t>(w->id), 0, 0);
}

}  // namespace mainwnd
