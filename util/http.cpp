/*
 * Makes HTTP requests through libcurl, with a new easy handle for each, and adds up folder sizes.
 * A request starts in NewHandle, which sets the common limits, and then gets its own callbacks:
 * Perform gathers the reply in memory, DownloadToFile streams it into a temporary file, and
 * UploadFileByPost feeds a file out and keeps the tail of the reply. A callback can only tell curl
 * to go on or stop, so it leaves the reason in a struct on the requester's stack. After
 * curl_easy_perform the sink and body flags are therefore read before MapCurl translates the curl
 * code.
 */
#include "util/http.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "util/log.h"

namespace util {

const char* to_string(HttpError e) {
    switch (e) {
    case HttpError::Ok: return "ok";
    case HttpError::Connect: return "no connection";
    case HttpError::Timeout: return "timed out";
    case HttpError::Transfer: return "transfer broken";
    case HttpError::Status: return "refused by the server";
    case HttpError::EmptyBody: return "empty reply";
    case HttpError::TooLarge: return "reply too large";
    case HttpError::File: return "local file error";
    case HttpError::Cancelled: return "cancelled";
    case HttpError::Rejected: return "rejected";
    }
    // Reached only by a value outside the enumerators; with no default label the compiler can warn
    // when a new one lacks its case.
    return "unknown";
}

std::string HttpConnection::Url(std::string_view object) const {
    return scheme + "://" + host + "/" + std::string(object);
}

std::string UrlEncode(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: C3 A9 gives
    // "%C3%A9". The unsigned type matters, as a negative char would index outside hex.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

CurlPtr NewHandle(const std::string& url, const HttpOptions& o) {
    static std::once_flag once;
    // The global set-up must be finished before any handle exists; call_once makes other threads
    // wait for the first one here.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlPtr c(curl_easy_init());
    if (!c) return c;
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "Palvo");
    curl_easy_setopt(c.get(), CURLOPT_PROXY, "");  // direct, as the service expects
    // Keeps curl from using signals for its time-outs, which would disturb the other threads of
    // the process.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, o.connectTimeoutMs);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    // curl counts this in whole seconds and 0 would switch the stall check off, so 500 ms becomes
    // 1 and 1500 ms also becomes 1.
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, std::max(1L, o.stallTimeoutMs / 1000));
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as its own 3xx status; callers see it as a reply and no second
    // host is contacted.
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 0L);
    return c;
}

// fn points into the caller's HttpOptions, which must outlive the transfer. cancelled records that
// the stop came from the progress callback.
struct ProgressCtx {
    const HttpProgress* fn = nullptr;
    bool upload = false;
    bool cancelled = false;
};

int OnProgress(void* p, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto* ctx = static_cast<ProgressCtx*>(p);
    // Both the pointer and the std::function behind it may be empty; calling an empty
    // std::function would throw through curl's C code.
    if (!ctx->fn || !*ctx->fn) return 0;
    bool go = ctx->upload ? (*ctx->fn)(static_cast<uint64_t>(ulNow), static_cast<uint64_t>(ulTotal))
                          : (*ctx->fn)(static_cast<uint64_t>(dlNow), static_cast<uint64_t>(dlTotal));
    if (!go) ctx->cancelled = true;
    return go ? 0 : 1;
}

void SetProgress(CURL* c, ProgressCtx& ctx) {
    // curl leaves the progress callback uncalled unless NOPROGRESS is turned off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
}

HttpError MapCurl(CURLcode rc, const ProgressCtx& ctx) {
    switch (rc) {
    case CURLE_OK: return HttpError::Ok;
    // curl gives this code for a stop by the progress callback and also for CURL_READFUNC_ABORT,
    // so the flag decides which one counts as a cancel.
    case CURLE_ABORTED_BY_CALLBACK: return ctx.cancelled ? HttpError::Cancelled : HttpError::Transfer;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Connect;
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
    case CURLE_WRITE_ERROR: return HttpError::File;
    case CURLE_READ_ERROR: return HttpError::File;
    default: return HttpError::Transfer;
    }
}

struct MemSink {
    std::string* out;
    size_t max;
    bool tooLarge = false;
};

// Takes a chunk whole or not at all, so the body never grows past max; a body of exactly max bytes
// still passes. Returning less than len makes curl end the transfer with CURLE_WRITE_ERROR.
size_t OnMemWrite(char* data, size_t size, size_t n, void* p) {
    auto* s = static_cast<MemSink*>(p);
    size_t len = size * n;
    if (s->out->size() + len > s->max) {
        s->tooLarge = true;
        return 0;
    }
    s->out->append(data, len);
    return len;
}

// Runs a handle prepared by HttpGet or HttpPostForm. The handle keeps pointers to sink and ctx,
// which die on return, so it must not be performed again afterwards. Any HTTP status counts as
// success here; the caller has to look at reply.status.
Result<HttpReply, HttpError> Perform(CurlPtr& c, const HttpOptions& options, size_t maxBody, bool upload) {
    HttpReply reply;
    MemSink sink{&reply.body, maxBody};
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, OnMemWrite);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
    ProgressCtx ctx{&options.progress, upload};
    SetProgress(c.get(), ctx);
    CURLcode rc = curl_easy_perform(c.get());
    // Must come before the rc test: the refused write shows up as CURLE_WRITE_ERROR, which MapCurl
    // would report as HttpError::File.
    if (sink.tooLarge) return Fail(HttpError::TooLarge);
    if (rc != CURLE_OK) return Fail(MapCurl(rc, ctx));
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace

Result<HttpReply, HttpError> HttpGet(const std::string& url, const HttpOptions& options, size_t maxBody) {
    CurlPtr c = NewHandle(url, options);
    if (!c) return Fail(HttpError::Connect);
    curl_easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
    return Perform(c, options, maxBody, false);
}

Result<HttpReply, HttpError> HttpPostForm(const std::string& url, const std::string& form,
                                          const HttpOptions& options, size_t maxBody) {
    CurlPtr c = NewHandle(url, options);
    if (!c) return Fail(HttpError::Connect);
    // The size has to be set before COPYPOSTFIELDS, which copies that many bytes at once; set
    // later, the copy would stop at the first zero byte.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(c.get(), CURLOPT_COPYPOSTFIELDS, form.c_str());
    return Perform(c, options, maxBody, true);
}

namespace {

// State of one download, shared by OnFileWrite and DownloadToFile. written counts body bytes
// accepted from curl, including those still waiting in head, so it can run ahead of the file. The
// three failure flags are separate because curl reports each of them as the same write error.
struct FileSink {
    int fd = -1;
    uint64_t written = 0;
    uint64_t max = 0;
    bool tooLarge = false;
    bool failed = false;
    const HttpOptions* options = nullptr;
    std::string head;  // held back until the body start check passed
    bool headChecked = false;
    bool rejected = false;
};

bool WriteOut(FileSink* s, const char* data, size_t len) {
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done until everything is
    // out.
    while (done < len) {
        ssize_t w = ::write(s->fd, data + done, len - done);
        if (w <= 0) {
            s->failed = true;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// Runs the body start check on what is held back and writes it out.
bool ReleaseHead(FileSink* s) {
    // Set before the check runs, so bodyStart is asked at most once per download, whatever it
    // answers.
    s->headChecked = true;
    if (s->options->bodyStart && !s->options->bodyStart(s->head)) {
        s->rejected = true;
        return false;
    }
    bool ok = WriteOut(s, s->head.data(), s->head.size());
    s->head.clear();
    return ok;
}

// Collects the first bodyStartBytes bytes in head, then writes straight through. With 3 bytes
// wanted and chunks of 2 and 5, the first chunk is only held; the second gives 1 byte to head,
// ReleaseHead checks and writes the 3, and the other 4 follow directly.
size_t OnFileWrite(char* data, size_t size, size_t n, void* p) {
    auto* s = static_cast<FileSink*>(p);
    size_t len = size * n;
    if (s->max && s->written + len > s->max) {
        s->tooLarge = true;
        return 0;
    }
    s->written += len;
    if (!s->headChecked) {
        size_t take = std::min(len, s->options->bodyStartBytes - s->head.size());
        s->head.append(data, take);
        data += take;
        len -= take;
        // The held bytes are reported as taken, since any smaller count would stop the transfer.
        if (s->head.size() < s->options->bodyStartBytes) return size * n;
        if (!ReleaseHead(s)) return 0;
    }
    if (len && !WriteOut(s, data, len)) return 0;
    return size * n;
}

}  // namespace

Status<HttpError> DownloadToFile(const std::string& url, const std::string& target, const HttpOptions& options,
                                 uint64_t maxBody) {
    // Staying in the target's directory keeps the later rename within one file system, where it
    // replaces target in a single step. mkstemp overwrites the X's in place, so temp holds the
    // real name from there on.
    std::string temp = target + ".part-XXXXXX";
    FileSink sink;
    sink.max = maxBody;
    sink.options = &options;
    sink.fd = mkstemp(temp.data());
    if (sink.fd < 0) return Fail(HttpError::File);
    // Common way out for failures once the temporary file exists: closes the descriptor if it is
    // still open, removes the file and passes the error on.
    auto discard = [&](HttpError e) {
        if (sink.fd >= 0) ::close(sink.fd);
        ::unlink(temp.c_str());
        return Fail(e);
    };
    CurlPtr c = NewHandle(url, options);
    if (!c) return discard(HttpError::Connect);
    curl_easy_setopt(c.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, OnFileWrite);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
    // An error page must never land in the file: stop at the head of a non-2xx reply.
    curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
    ProgressCtx ctx{&options.progress, false};
    SetProgress(c.get(), ctx);
    CURLcode rc = curl_easy_perform(c.get());
    long status = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    // A body shorter than bodyStartBytes never fills head during the transfer. With 3 wanted and 2
    // received, both bytes are still held and get checked and written here; a failure shows in the
    // flags tested next.
    if (rc == CURLE_OK && !sink.headChecked && sink.written > 0) ReleaseHead(&sink);
    // The sink's own reasons go first, because rc would only say CURLE_WRITE_ERROR for all three.
    if (sink.rejected) return discard(HttpError::Rejected);
    if (sink.tooLarge) return discard(HttpError::TooLarge);
    if (sink.failed) return discard(HttpError::File);
    if (rc == CURLE_HTTP_RETURNED_ERROR) return discard(HttpError::Status);
    if (rc != CURLE_OK) return discard(MapCurl(rc, ctx));
    // FAILONERROR acts from status 400 upwards, so a redirect or a 204 arrives here with CURLE_OK
    // and is dropped.
    if (status != 200) return discard(HttpError::Status);
    if (sink.written == 0) return discard(HttpError::EmptyBody);
    if (::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) {
        sink.fd = -1;
        return discard(HttpError::File);
    }
    // The descriptor is closed by now, and -1 stops discard from closing it again if the rename
    // fails. mkstemp made the file with mode 0600, so it is opened up for reading before it
    // appears under target.
    sink.fd = -1;
    ::chmod(temp.c_str(), 0644);
    if (::rename(temp.c_str(), target.c_str()) != 0) return discard(HttpError::File);
    return {};
}

// Builds the object part for HttpConnection::Url. Op "a", user "u 1" and key "k" give
// "a?user_id=u%201&key=k&ver=1.56"; crowdId is used for one op and ignored for the others.
std::string UploadObject(std::string_view op, std::string_view userId, std::string_view key,
                         std::string_view crowdId) {
    std::string o = std::string(op) + "?user_id=" + UrlEncode(userId) + "&key=" + UrlEncode(key) + "&ver=1.56";
    if (op == "palvoportraituploadcrowd") o += "&crowd_id=" + UrlEncode(crowdId);
    return o;
}

namespace {

constexpr size_t kUploadPiece = 524288;
constexpr size_t kReplyKeep = 1023;

struct UploadBody {
    FILE* file = nullptr;
    uint64_t size = 0;
    uint64_t sent = 0;
    bool readFailed = false;
};

size_t OnUploadRead(char* buf, size_t size, size_t n, void* p) {
    auto* b = static_cast<UploadBody*>(p);
    // got never exceeds want, so sent stays at or below size and the subtraction cannot wrap. A
    // file that grew after the size check is cut at the announced length; returning 0 then tells
    // curl the body is complete.
    size_t want = std::min<uint64_t>({size * n, kUploadPiece, b->size - b->sent});
    if (want == 0) return 0;
    size_t got = std::fread(buf, 1, want, b->file);
    if (got == 0) {
        // The file shrank or broke: abort rather than send a short body.
        b->readFailed = true;
        return CURL_READFUNC_ABORT;
    }
    b->sent += got;
    return got;
}

// Keeps only the tail of the reply, as that is all that is judged.
size_t OnReplyTail(char* data, size_t size, size_t n, void* p) {
    auto* s = static_cast<std::string*>(p);
    size_t len = size * n;
    s->append(data, len);
    // With 1000 bytes kept and 100 more arriving, the oldest 77 go. A long reply keeps 1023 bytes,
    // so trimming can't make it look empty or equal to the one-character marker.
    if (s->size() > kReplyKeep) s->erase(0, s->size() - kReplyKeep);
    return len;
}

}  // namespace

int UploadFileByPost(const HttpConnection& conn, int* pSuccess, std::string_view op, std::string_view userId,
                     std::string_view key, uint64_t size, const std::string& path, std::string_view crowdId,
                     const HttpOptions& options, HttpError* error) {
    auto fail = [&](HttpError e) {
        if (error) *error = e;
        return 0;
    };
    if (error) *error = HttpError::Ok;
    UploadBody body;
    body.size = size;
    struct stat st {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(HttpError::File);
    // Checks the open descriptor and not the path, so the file that is measured is the one that is
    // sent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
        ::close(fd);
        return fail(HttpError::File);
    }
    body.file = ::fdopen(fd, "rb");
    if (!body.file) {
        ::close(fd);
        return fail(HttpError::File);
    }
    // The FILE owns fd from here on, and fclose on any return closes both.
    std::unique_ptr<FILE, int (*)(FILE*)> closer(body.file, &std::fclose);

    CurlPtr c = NewHandle(conn.Url(UploadObject(op, userId, key, crowdId)), options);
    if (!c) return fail(HttpError::Connect);
    SlistPtr headers;
    // A header name with nothing after the colon removes the header curl would add itself: the
    // form content type, and the Expect header that makes it wait for a go-ahead before sending
    // the body.
    curl_slist* h = curl_slist_append(nullptr, "Content-Type:");
    h = curl_slist_append(h, "Expect:");
    headers.reset(h);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    // POST without POSTFIELDS makes curl fetch the body from OnUploadRead; the size set next is
    // announced as its length.
    curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(c.get(), CURLOPT_READFUNCTION, OnUploadRead);
    curl_easy_setopt(c.get(), CURLOPT_READDATA, &body);
    curl_easy_setopt(c.get(), CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadPiece));
    std::string reply;
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, OnReplyTail);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &reply);
    ProgressCtx ctx{&options.progress, true};
    SetProgress(c.get(), ctx);
    CURLcode rc = curl_easy_perform(c.get());
    long status = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
    // Tested before rc, as the aborted read would otherwise come out of MapCurl as
    // HttpError::Transfer.
    if (body.readFailed) return fail(HttpError::File);
    // A service that refuses early may close before the body is all sent.
    if (rc != CURLE_OK) return fail(status >= 300 ? HttpError::Status : MapCurl(rc, ctx));
    // The server can answer before it has taken the whole body, and curl may still return
    // CURLE_OK; such a reply must not count as acceptance.
    if (body.sent != size) return fail(HttpError::Transfer);
    if (reply.empty()) {
        // An empty error page is no acceptance.
        if (status == 200) return 1;
        return fail(HttpError::Status);
    }
    // A reply with text is never an acceptance. With status 200 the result is 0 while error stays
    // Ok, which lets the caller tell an answer of the service from a failure. *pSuccess is not
    // cleared here, so the caller sets its starting value.
    if (reply == kUploadMarker && pSuccess) *pSuccess = 1;
    if (status != 200) return fail(HttpError::Status);
    return 0;
}

// Walks the tree depth first and only adds to the counters, so the caller initialises them. A
// folder that can't be opened adds nothing.
void GetFolderSize(const std::string& folder, int* count, int64_t* total, const std::function<bool()>& stop) {
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dfd < 0) return;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return;
    }
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    while (dirent* e = ::readdir(d)) {
        // Asked before each entry on every level. After a nested call breaks off, the outer loop
        // asks again at its next entry, so stop has to keep returning true to end the whole walk.
        if (stop && stop()) {
            WriteLog("app will close, exit from GetFolderSize");
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Looks the name up relative to the open folder. A symbolic link is seen as the link
        // itself, matches neither branch below and is not counted.
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Cannot be measured: counts as an empty file.
            ++*count;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            GetFolderSize(base + name, count, total, stop);
        } else if (S_ISREG(st.st_mode)) {
            *total += static_cast<int64_t>(st.st_size);
            ++*count;
        }
    }
    ::closedir(d);
}

}  // namespace util
