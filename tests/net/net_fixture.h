// Shared pieces of the engine tests: hex helpers, the shared vectors, and a
// window that records what the engine posts.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/engine.h"
#include "platform/message_queue.h"

namespace net::testing {

inline std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
    return s;
}

inline Json::Value LoadVectors(const std::string& name) {
    std::ifstream f(std::string(PALVO_SOURCE_DIR) + "/tests/vectors/" + name);
    Json::Value v;
    f >> v;
    return v;
}

// Registers a window as the engine's main window and keeps every message.
struct RecordingWindow {
    struct Entry { uint32_t msg; int64_t wParam, lParam; std::shared_ptr<platform::Message> m; };
    std::mutex mu;
    std::vector<Entry> got;
    platform::HWND hwnd;
    std::function<void(platform::Message&)> extra;

    RecordingWindow() {
        hwnd = platform::RegisterWindow([this](platform::Message& m) {
            if (extra) extra(m);
            auto keep = std::make_shared<platform::Message>();
            keep->msg = m.msg; keep->wParam = m.wParam; keep->lParam = m.lParam;
            keep->payload = std::move(m.payload);
            std::lock_guard l(mu);
            got.push_back({m.msg, m.wParam, m.lParam, keep});
        });
        platform::Windows().g_hMainWnd = hwnd;
    }
    ~RecordingWindow() {
        platform::Windows().g_hMainWnd = platform::kNoWindow;
        platform::UnregisterWindow(hwnd);
    }
    size_t Count(uint32_t msg) {
        platform::RunPendingForTests();
        std::lock_guard l(mu);
        size_t n = 0;
        for (auto& e : got) n += e.msg == msg;
        return n;
    }
    // Pumps the queue until a message of the id arrived or the time ran out.
    bool WaitFor(uint32_t msg, std::chrono::milliseconds timeout, size_t count = 1) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (Count(msg) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Count(msg) >= count;
    }
    // The wParam of the latest message of the id; -1 when none came.
    int64_t LastWParam(uint32_t msg) {
        platform::RunPendingForTests();
        std::lock_guard l(mu);
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->msg == msg) return it->wParam;
        return -1;
    }
    template <class T>
    T* Last(uint32_t msg) {
        std::lock_guard l(mu);
        for (auto it = got.rbegin(); it != got.rend(); ++it)
            if (it->msg == msg) return it->m->Peek<T>();
        return nullptr;
    }
};

}  // namespace net::testing
