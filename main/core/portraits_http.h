// Portraits over HTTP: the upkeep run that keeps the per-user copies of the
// contacts' and crowds' portraits current, the download every portrait road
// uses, and the upload of the user's own portrait. All of it runs on worker
// threads and reports to the main window by posted messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {
class EngineRuntime;
}

namespace ui {
struct CrowdCreatedInfo;
}

namespace mainwnd {

// What the upkeep reads of a person (a contact or a crowd member).
struct PortraitPerson {
    int64_t id = 0;
    int32_t setted = 0;
    std::string file;
    int64_t crc = 0;
    std::string fsDomain;
};

struct PortraitCrowd {
    int64_t id = 0;
    std::string portrait;
    int64_t crc = 0;
    std::string fsDomain;
    std::vector<PortraitPerson> members;
};

struct PortraitSnapshot {
    std::vector<PortraitPerson> contacts;
    std::vector<PortraitCrowd> created;
    std::vector<PortraitCrowd> attended;
};

// Copies the contacts and both crowd lists under g_csGlobal.
PortraitSnapshot TakePortraitSnapshot();

struct PortraitUpkeepEnv {
    // Fetches serverName (type 0 person, 1 crowd) from the domain into path;
    // true only when path now holds the complete new file.
    std::function<bool(const std::string& domain, const std::string& serverName, int32_t type,
                       const std::string& path)>
        download;
    std::function<std::string(int64_t)> perUserPath;
    std::function<std::string(int64_t)> sharedPath;
    std::function<std::string(int64_t)> tempPath;
    std::function<void(int64_t)> contactReady;
    std::function<void(int64_t)> crowdReady;
    // Asked before every record: the run's stop request or the closing flag.
    std::function<bool()> stop;
};

enum class UpkeepEnd { Done, Stopped, Closing };

// One run over the snapshot: contacts, created crowds, attended crowds, then
// the members of created and of attended crowds. A portrait is announced only
// when its file was put in place; a failed download keeps the old file and
// announces nothing. Returns how the run ended (the caller posts the end of
// a Done or Closing run).
UpkeepEnd RunPortraitUpkeep(const PortraitSnapshot& snap, const PortraitUpkeepEnv& env);

// A portrait of `id` left in the temporary folder (by a search) moves into
// the portraits folder when that has none (or an empty one). True when the
// portraits folder holds one afterwards.
bool PlaceTempPortrait(int64_t id);

// GET http://<domain>/palvoportraitfiledownload?file=<serverName>&type=<type>
// into folder/localName, replacing it only on a complete 200 reply with a body.
bool DownloadPortraitFile(const std::string& domain, const std::string& serverName, const std::string& localName,
                          const std::string& folder, int32_t type);

// The run of ThreadUpdatePortraits on the real lists, paths and main window:
// posts WM_CONTACTPORTRAITREADY / WM_CROWDPORTRAITREADY with the id and
// WM_PORTRAITSUPDATED at the end, unless asked to stop first.
void ThreadUpdatePortraits(std::shared_ptr<std::atomic<bool>> stop);

// Starts a run on its own thread. A run still going is asked to stop first
// (it ends before its next record; nothing waits for it).
void StartPortraitUpkeep();

// The user's own new portrait: uploads a private copy of the image to the
// file service and, when accepted, puts it in place as the user's portrait in
// the shared folder and returns that path. The image the user chose is never
// changed or deleted; only the private copy is removed. "" on failure.
std::string UploadSelfPortrait(const std::string& host, const std::string& userId, const std::string& key,
                               const std::string& imagePath, int64_t userId64,
                               const std::function<bool(uint64_t, uint64_t)>& progress = {});

// A created crowd's own picture: the same, to the crowd road of the file
// service, put in place as the crowd's portrait in the per-user folder.
std::string UploadCrowdPortrait(const std::string& host, const std::string& userId, const std::string& key,
                                const std::string& imagePath, int64_t crowdId,
                                const std::function<bool(uint64_t, uint64_t)>& progress = {});

// Worker of WM_CROWDCREATED for a crowd with its own picture: the upload,
// then WM_CROWDPORTRAITUPLOADED with the info whatever the outcome.
void ThreadCrowdPortraitFileUpload(std::string userId, std::string key, std::unique_ptr<ui::CrowdCreatedInfo> info);

// Worker started when a crowd's window opens: after 9 s, the user's own
// portrait (shared folder) goes in one portrait task to every member of the
// crowd whose addresses are fresh, through `rt`. No file, no such member or a
// stop: nothing. The number of members it went to.
size_t ThreadSendPortraitToCrowdMembers(net::EngineRuntime& rt, int64_t crowdId);

// Worker of WM_UPLOADSELFPORTRAIT: UploadSelfPortrait on the file service
// of the session, then WM_SELFPORTRAITUPLOADED with the path on success.
void ThreadSelfPortraitFileUpload(std::string userId, std::string key, std::string imagePath);

// What the main page is given for the user's own portrait:
// fnShowSelfPortrait(tempFlag, path, setted), or fnHideSelfPortrait when
// show is false.
struct SelfPortraitView {
    bool show = false;
    std::string tempFlag = "0";
    std::string path;
    std::string setted = "0";
};

// The user's own portrait as the session knows it.
struct SelfPortraitState {
    int32_t setted = 0;
    std::string file;  // the portrait's name on the file service
    int64_t crc = 0;
    int64_t userId = 0;
};

// Finds or fetches the own portrait: the shared copy when its CRC matches,
// else the temporary one put in its place, else a download from the file
// service. A picture that was downloaded over an older one is shown through
// a fresh temporary copy so the page does not keep the old one. Blocks while
// it downloads: run it on a worker.
SelfPortraitView PrepareSelfPortrait(const SelfPortraitState& st);

// Worker of ShowSelfPortrait: PrepareSelfPortrait, then WM_SELFPORTRAITREADY.
void ThreadShowSelfPortrait(SelfPortraitState st);

// ---- Portraits of users and crowds that are no contacts ----

struct WantedPortrait {
    int64_t id = 0;
    std::string idText;
    std::string serverName;  // "<id>.<portrait_file>"
    std::string domain;
    int32_t type = 0;  // 0 a user, 1 a crowd
};

// The portraits a page of search results names (kind 0 users, 1 crowds):
// users with a portrait set, crowds with a picture of their own (a name of
// more than two characters) that the service holds. Nothing for a text that
// is no object with rows.
std::vector<WantedPortrait> SearchResultPortraits(const std::string& json, int32_t kind);
// The portrait of the user a fetched profile names, if one is set.
std::optional<WantedPortrait> ProfilePortrait(const std::string& json);

struct TempPortraitEnv {
    std::function<bool(int64_t)> shown;  // a portrait file of the id is on disk
    // Fetches into the temporary folder under localName; true when complete.
    std::function<bool(const WantedPortrait&, const std::string& localName)> download;
    std::function<void(int64_t)> fetched;  // registered for deletion at exit
    std::function<bool()> stop;
};

// Fetches the wanted portraits that are not on disk yet, one after another,
// until asked to stop. Returns how many arrived.
int FetchTempPortraits(const std::vector<WantedPortrait>& wanted, const TempPortraitEnv& env);

// Worker of WM_SEARCHRESULTPREPARING: the result page's portraits into the
// temporary folder, then WM_SEARCHPORTRAITSREADY with the text (emptied when
// it is JSON null), also when the program is closing.
void ThreadSRDownloadPortraits(std::string json, int32_t kind);
// Worker of a fetched profile of a user who is no contact: that user's
// portrait into the temporary folder, then WM_SPACEPORTRAITSREADY with the
// id when a portrait is set.
void ThreadSpaceDownloadPortraits(std::string json);

}  // namespace mainwnd
