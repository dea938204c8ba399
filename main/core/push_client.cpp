/*
 * Keeps a registered TCP connection to a push server and turns the bytes that arrive into notices,
 * connecting again after a pause when the connection fails or ends. RunPushClient calls Connect,
 * then reads and lets PushFrames cut the stream into frames. The sockets are non-blocking, so
 * waiting happens in WaitFor, whose poll can watch a stop signal beside the socket.
 * StartMobPushDeamon runs the loop on its own thread and posts a window message for each notice.
 */
#include "main/core/push_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "model/settings.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "platform/window_handles.h"
#include "platform/wm_messages.h"
#include "util/log.h"

namespace mainwnd {

// A frame's first byte may be held over to the next call: "N1N" returns 1 and keeps the last N,
// then "2" completes the second notice. The value of the second byte is not looked at.
int PushFrames::Feed(const char* data, size_t n) {
    int notices = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!m_held) {
            m_first = data[i];
            m_held = true;
        } else {
            m_held = false;
            if (m_first == 'N') ++notices;
        }
    }
    return notices;
}

namespace {

constexpr int kConnectTimeoutMs = 10000;

// Waits for fd (events) or the stop signal; >0 ready, 0 timed out, <0 stopped or failed.
int WaitFor(int fd, short events, int timeoutMs, platform::StopSignal* stop) {
    pollfd p[2] = {{fd, events, 0}, {stop ? stop->WakeFd() : -1, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, stop ? 2 : 1, timeoutMs);
        // An interrupted poll starts again with the full timeout, so signals can lengthen the
        // wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // Tested before readiness, so a raised stop wins even when fd is ready too.
        if (stop && (p[1].revents || stop->IsRaised())) return -1;
        return r == 0 ? 0 : 1;
    }
}

int Connect(const PushClientEnv& env) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(env.port));
    if (::inet_pton(AF_INET, env.host.c_str(), &addr.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        util::WriteLog("create push deamon socket failed, retry");
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        int err = 0;
        socklen_t len = sizeof(err);
        // A writable socket only shows that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        if (errno != EINPROGRESS || WaitFor(fd, POLLOUT, kConnectTimeoutMs, env.stop) <= 0 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            util::WriteLog("failed to connect push server, reconnect");
            ::close(fd);
            return -1;
        }
    }
    const std::string reg = std::to_string(env.userId) + "@";
    size_t sent = 0;
    while (sent < reg.size()) {
        // MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::send(fd, reg.data() + sent, reg.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN && WaitFor(fd, POLLOUT, kConnectTimeoutMs, env.stop) > 0) {
            continue;
        } else {
            util::WriteLog("push deamon send() failed with error: " + std::to_string(errno) + ", reconnect");
            ::close(fd);
            return -1;
        }
    }
    util::WriteLog("connect push server ok");
    return fd;
}

}  // namespace

void RunPushClient(const PushClientEnv& env) {
    PushFrames frames;
    platform::StopSignal& stop = env.stop ? *env.stop : platform::AppStop();
    auto stopped = [&] { return stop.IsRaised(); };
    auto pause = [&] { return stop.Wait(env.retryMs); };
    while (!stopped()) {
        int fd = Connect(env);
        if (fd < 0) {
            if (pause()) break;
            continue;
        }
        // A half frame left from the previous connection must not pair with the first byte of this
        // one.
        frames.Reset();
        if (env.connected) env.connected();
        for (;;) {
            int r = WaitFor(fd, POLLIN, -1, &stop);
            if (r < 0 && stopped()) break;
            char buf[32];
            ssize_t n = r > 0 ? ::recv(fd, buf, sizeof(buf), 0) : -1;
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            // Zero bytes mean the server closed the connection.
            if (n <= 0) {
                util::WriteLog("push server connection failed, reconnect");
                break;
            }
            for (int i = frames.Feed(buf, static_cast<size_t>(n)); i > 0; --i)
                if (env.notice) env.notice();
        }
        ::close(fd);
        if (stopped() || pause()) break;
    }
    util::WriteLog("app will close, exit from ThreadMobPushDeamon");
}

std::string LoadPushHost(const std::string& iniPath) {
    model::IniFile ini;
    in_addr a{};
    if (model::LoadIni(iniPath, ini)) {
        const std::string host = ini.Get("Service", "PushHost", 64);
        // No name lookup is done, so a host name in the setting also falls back to 127.0.0.1.
        if (::inet_pton(AF_INET, host.c_str(), &a) == 1) return host;
    }
    return "127.0.0.1";
}

void StartMobPushDeamon(const std::string& host, int64_t userId) {
    // One connection for the whole run of the program, whatever the logins.
    static std::atomic<bool> started{false};
    // The exchange tests and sets in one step, so concurrent callers start one thread; the host
    // and userId of later calls are ignored.
    if (started.exchange(true)) return;
    PushClientEnv env;
    env.host = host;
    env.userId = userId;
    env.notice = [] { platform::PostMessage(platform::Windows().g_hMainWnd.load(), platform::WM_MOBPUSHNOTICE); };
    platform::StartThread("mob push", [env] { RunPushClient(env); });
}

}  // namespace mainwnd
