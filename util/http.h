// HTTP on libcurl for worker threads: uploads to the file service, downloads
// to files, small GET requests. Every request has a connect time-out and a
// stall time-out; none of these may run on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace util {

enum class HttpError {
    Ok,
    Connect,    // no connection (refused, unreachable, time-out while connecting)
    Timeout,    // the transfer stalled
    Transfer,   // the connection broke or the reply was cut off
    Status,     // a reply other than 200
    EmptyBody,  // a 200 reply without a body
    TooLarge,   // the body passed the caller's limit
    File,       // a local file could not be read or written
    Cancelled,  // the progress callback asked to stop
    Rejected,   // the body start check refused the body
};
const char* to_string(HttpError e);

// Bytes moved so far and the total (0 while unknown). Returning false stops
// the transfer at once with HttpError::Cancelled.
using HttpProgress = std::function<bool(uint64_t done, uint64_t total)>;

struct HttpOptions {
    long connectTimeoutMs = 10000;
    // The transfer fails when fewer than 1 byte a second moved for this long.
    long stallTimeoutMs = 30000;
    HttpProgress progress;
    // Downloads to a file: called once with the body's first bodyStartBytes
    // bytes (or with a shorter whole body at its end) before any of it is
    // kept; false ends the download with HttpError::Rejected.
    std::function<bool(std::string_view head)> bodyStart;
    size_t bodyStartBytes = 3;
};

// Where the file service lives: "http" or "https" and "host[:port]". Sessions
// go direct (no proxy) with the agent text "Palvo".
struct HttpConnection {
    std::string scheme = "http";
    std::string host;
    std::string Url(std::string_view object) const;  // object without the leading slash
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// Percent-encodes everything but the unreserved characters.
std::string UrlEncode(std::string_view value);

// A GET whose body is kept in memory, refused past maxBody bytes.
Result<HttpReply, HttpError> HttpGet(const std::string& url, const HttpOptions& options = {},
                                     size_t maxBody = 1 << 20);

// A form POST ("a=1&b=2", values already encoded) with the reply in memory.
Result<HttpReply, HttpError> HttpPostForm(const std::string& url, const std::string& form,
                                          const HttpOptions& options = {}, size_t maxBody = 1 << 20);

// Downloads into a temporary file next to target and renames it over target
// only after a complete 200 reply with a body; on any failure target is left
// as it was and the temporary file is gone. maxBody 0 means no limit.
Status<HttpError> DownloadToFile(const std::string& url, const std::string& target,
                                 const HttpOptions& options = {}, uint64_t maxBody = 0);

// The reply that the file service gives a refused upload (an album is full).
inline constexpr std::string_view kUploadMarker = "X";

// "<op>?user_id=..&key=..&ver=1.56[&crowd_id=..]" with encoded values.
std::string UploadObject(std::string_view op, std::string_view userId, std::string_view key,
                         std::string_view crowdId);

// Sends the file at path as the raw body of a POST. Returns 1 when the
// service answered 200 with an empty reply (accepted). Otherwise returns 0
// and sets *pSuccess to 1 only when the reply equals kUploadMarker. size is
// the body length the caller announces; a file of another size, or one that
// cannot be read to the end, fails before or during the send and the
// request is aborted, so a body never goes out short. error, when given,
// says why 0 was returned (Ok for a reply the service gave).
int UploadFileByPost(const HttpConnection& conn, int* pSuccess, std::string_view op, std::string_view userId,
                     std::string_view key, uint64_t size, const std::string& path, std::string_view crowdId,
                     const HttpOptions& options = {}, HttpError* error = nullptr);

// Adds the sizes and the number of the regular files under folder to the
// counters. Symbolic links are not followed. Stops as soon as stop() says so.
void GetFolderSize(const std::string& folder, int* count, int64_t* total,
                   const std::function<bool()>& stop = {});

}  // namespace util
